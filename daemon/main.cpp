// main: the entry of TRVserver, which is also TRVpasswd and TRVuseradd by name.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "accounts/AccountTool.h"
#include "BuildSettings.h"
#include "config/Config.h"
#include "daemon/Admission.h"
#include "daemon/TRVserver.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
#include "lang/ServerSocket.h"
#include "lang/Socket.h"
#include "lang/Thread.h"
#include "lang/ThreadId.h"
#include "proc/Shutdown.h"
#include "reload/Connections.h"
#include "reload/Rebuild.h"
#include "server/ServerSupport.h"
#include "web/Status.h"

namespace {

constexpr const char* kName = "TRVserver";
constexpr const char* kEdition = " Pro";
constexpr const char* kVersion = TRV_VERSION;
// How long a stop waits for running jobs to end before it kills their tools.
constexpr int32_t kStopSeconds = 20;

// The main thread's id, for the SIGTERM handler; written before any handler exists.
int64_t mainThread = -1;

// Signals are turned into one byte each on this pipe and acted on by the main
// thread's loop, where logging and exit are safe; a handler itself only writes the
// byte (and ends its thread where the signal says so).
int signalPipe[2] = {-1, -1};

void notifyMain(char what) {
  int saved = errno;
  ssize_t ignored = ::write(signalPipe[1], &what, 1);
  (void)ignored;
  errno = saved;
}

// The log line of each fatal signal; written by the main thread for the others.
const char* fatalLine(int sig) {
  switch (sig) {
    case SIGSEGV: return "sigSegvHandler: preparing for termination";
    case SIGBUS: return "sigBusHandler: preparing for termination";
    default: return "sigAbrtHandler: preparing for termination";
  }
}

// Ends the calling thread alone, without unwinding; the connection it served is left
// for the main thread to give back. The connection is marked as ended before the main
// thread hears of it: the look for ended connections that it starts comes only once.
[[noreturn]] void endThisThread(char what) {
  Connections::threadEnding();
  Admission::threadEnding();
  notifyMain(what);
  ::syscall(SYS_exit, 0);
  ::_exit(0);  // not reached
}

void onSignal(int sig, siginfo_t* info, void*) {
  bool inMain = currentThreadId() == mainThread;
  switch (sig) {
    case SIGHUP: notifyMain('H'); break;
    case SIGPIPE: notifyMain('P'); break;
    case SIGTERM:
      // Sent to the process (kill), it may arrive on any thread and means the daemon;
      // aimed at one thread (tgkill), it ends that thread.
      if (inMain || info == nullptr || info->si_code != SI_TKILL) {
        notifyMain('T');
      } else {
        endThisThread('t');
      }
      break;
    case SIGSEGV:
    case SIGBUS:
    case SIGABRT:
      if (inMain) {
        // Nobody is left to read the pipe.
        theLog().writeFromSignal(fatalLine(sig));
        ::_exit(0);
      }
      endThisThread(sig == SIGSEGV ? 'S' : sig == SIGBUS ? 'B' : 'A');
    default: break;
  }
}

void installSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (int sig : {SIGHUP, SIGPIPE, SIGTERM, SIGSEGV, SIGBUS, SIGABRT}) ::sigaction(sig, &action, nullptr);
}

// Gives back the places of connections whose threads a signal ended. On a thread of
// its own: a dead thread may have left locks taken that the main thread, which must
// go on accepting and answering signals, would wait for.
class Reclaimer : public Thread {
 public:
  void run() override {
    Connections::instance().reclaimEnded();
    Admission::instance().reclaimEnded();
  }
};

void reclaimEndedConnections() {
  int result = Thread::start(std::make_unique<Reclaimer>());
  if (result != 0) theLog().writef(Log::kError, "cannot start a thread: %s", errnoText(result).c_str());
}

// Acts on the bytes the handlers left; returns only while serving goes on.
void handleSignals() {
  char what[64];
  ssize_t n = ::read(signalPipe[0], what, sizeof what);
  for (ssize_t i = 0; i < n; ++i) {
    switch (what[i]) {
      case 'H':
        theLog().write(Log::kError, "sigHupHandler: reopening the log file");
        try {
          theLog().reopen();
        } catch (Exception* e) {
          std::unique_ptr<Exception> owned(e);
          theLog().write(Log::kError, String::tmp.append("sigHupHandler: ")->append(owned->message));
        }
        break;
      case 'P': theLog().write(Log::kVerbose, "sigPipeHandler: broken pipe"); break;
      case 'T':
        theLog().write(Log::kError, "sigTermHandler: preparing for termination");
        // No tool may outlive the daemon, and every job records that it ended: the
        // tools are asked to stop, the jobs are given time to write their history
        // and mail, and what is still running then is killed. TRVtestStopSeconds
        // shortens the wait for tests.
        Shutdown::stop(std::chrono::seconds(testSeconds("TRVtestStopSeconds", kStopSeconds)));
        std::exit(0);
      case 't':
        theLog().write(Log::kError, "sigTermHandler: not main thread");
        reclaimEndedConnections();
        break;
      case 'S':
      case 'B':
      case 'A':
        theLog().write(Log::kError, fatalLine(what[i] == 'S' ? SIGSEGV : what[i] == 'B' ? SIGBUS : SIGABRT));
        reclaimEndedConnections();
        break;
      default: break;
    }
  }
}

void usage(const char* program) {
  std::printf("%s%s %s\n", kName, kEdition, kVersion);
  std::printf("Usage: %s [options]\n", program);
  std::printf("\t--fg\t\tdo not go to the background\n");
  std::printf("\t--stdout\twrite the log to stdout\n");
  std::printf("\n");
}

// Root writes the pid file, possibly in a directory that the server's account may
// write: never through a link, never into a file with another name or another
// owner, so that no file of root's choosing but this one is truncated.
void writePidFile() {
  const char* path = std::getenv("pidFile");
  if (path == nullptr) path = "/var/run/TRVserver.pid";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
      ::ftruncate(fd, 0) == 0) {
    std::string text = std::to_string(static_cast<int>(::getpid())) + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
  }
  ::close(fd);
}

// Gives up root for the configured group and user. A daemon that cannot drop the
// rights it meant to drop must not serve: it says why and ends.
void dropRights(const Config& config, bool logToStdout) {
  auto fail = [&](const char* what, int32_t id) {
    int err = errno;
    std::string text = std::string(what) + "(" + std::to_string(id) + ") failed: " + errnoText(err);
    // Still root: the log file, in the server account's directory, is not opened.
    if (logToStdout) {
      try {
        theLog().start(true);
      } catch (Exception* e) {
        // The reason reaches standard error below, whatever the log can do.
        std::unique_ptr<Exception> owned(e);
      }
      theLog().write(Log::kError, text.c_str());
    }
    std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
    std::exit(1);
  };
  gid_t gid = static_cast<gid_t>(config.gid);
  uid_t uid = static_cast<uid_t>(config.uid);
  // Root's own supplementary groups would otherwise stay with the server.
  if (::geteuid() == 0 && ::setgroups(1, &gid) != 0) fail("setgroups", config.gid);
  if (::setgid(gid) != 0) fail("setgid", config.gid);
  if (::setuid(uid) != 0) fail("setuid", config.uid);
}

std::string startTime() {
  time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return text;
}

void acceptLoop(ServerSocket& listener) {
  ::fcntl(listener.fd(), F_SETFL, ::fcntl(listener.fd(), F_GETFL) | O_NONBLOCK);
  for (int32_t ordinal = 1;;) {
    theLog().write(Log::kVerbose, "waiting for request...");
    for (;;) {
      struct pollfd waits[2] = {{listener.fd(), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
      int r = ::poll(waits, 2, -1);
      if (r < 0) continue;
      if (waits[1].revents != 0) handleSignals();
      if (waits[0].revents != 0) break;
    }
    // A burst of browsers is taken in one round: every connection already waiting,
    // up to a batch, before the loop looks at the signals again.
    for (int batch = 0; batch < 64; ++batch) {
      std::unique_ptr<Socket> socket;
      try {
        socket.reset(listener.accept());
      } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        // A lack of descriptors clears up as connections end: wait rather than spin.
        theLog().write(Log::kError, String::tmp.append(owned->message));
        ::usleep(100 * 1000);
        break;
      }
      if (!socket) break;
      // Counted before a thread exists, so that a flood costs no more than this.
      std::unique_ptr<Admission::Ticket> ticket =
          Admission::instance().admit(socket->getPeerAddress().str(), std::time(nullptr));
      if (!ticket) {
        socket->close(0);
        continue;
      }
      theLog().writef(Log::kVerbose, "Connection %d accepted", ordinal);
      int result = Thread::start(std::make_unique<TRVserver>(std::move(socket), std::move(ticket)));
      if (result != 0) theLog().writef(Log::kError, "cannot start a connection thread: %s", errnoText(result).c_str());
      ++ordinal;
    }
  }
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : kName;

  if (endsWith(program, "TRVpasswd") || endsWith(program, "TRVuseradd")) {
    return accountToolMain(endsWith(program, "TRVuseradd"), program, argc, argv);
  }

  bool foreground = false;
  bool logToStdout = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fg") == 0) {
      foreground = true;
    } else if (std::strcmp(argv[i], "--stdout") == 0) {
      logToStdout = true;
    } else {
      usage(program);
      return 0;
    }
  }

  // The configuration reads its files now, so the port, user, group and
  // directories are known before anything else happens.
  Config& config = Config::instance();

  if (!foreground) {
    pid_t child = ::fork();
    if (child > 0) ::_exit(0);
  }
  mainThread = currentThreadId();
  writePidFile();
  if (!config.file().chownLogFiles()) {
    std::fprintf(stderr, "%s: logDir %s is no directory of user %s: its log files keep their owners\n", kName,
                 config.getActiveValue(ConfigKey::logDir).toCString(), config.user.c_str());
  }

  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("pipe");
    return 1;
  }
  std::unique_ptr<ServerSocket> listener;
  try {
    listener = std::make_unique<ServerSocket>(config.getActiveInt(ConfigKey::portNo));
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "%s: %s\n", kName, owned->text());
    // The log file is opened with the server's rights only: a link planted in its
    // directory must not make root append to the file it names.
    dropRights(config, logToStdout);
    try {
      theLog().start(logToStdout);
    } catch (Exception* e2) {
      // The reason is on standard error already; the log is a second place only.
      std::unique_ptr<Exception> ignored(e2);
    }
    theLog().write(Log::kError, String::tmp.append(owned->message));
    return 1;
  }

  dropRights(config, logToStdout);
  ::umask(077);
  ::unsetenv("HOME");

  try {
    theLog().start(logToStdout);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "%s: %s\n", kName, owned->text());
  }
  theLog().write(Log::kError, String::tmp.append("*** ")
                                  ->append(kName)
                                  ->append(kEdition)
                                  ->append(" ")
                                  ->append(kVersion)
                                  ->append(", ")
                                  ->append(startTime()));
  theLog().writef(Log::kError, "uid = %d, euid = %d, gid = %d, egid = %d", static_cast<int>(::getuid()),
                  static_cast<int>(::geteuid()), static_cast<int>(::getgid()), static_cast<int>(::getegid()));

  loadConfigurationAndRebuild();
  // The history is read once, before any burn job can add to it.
  Status::instance().start(config);
  installSignalHandlers();
  acceptLoop(*listener);
  return 0;
}
