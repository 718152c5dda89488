// Process: fork and exec of one outside tool, its pipes, its output and its result.
#include "proc/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/LineReader.h"
#include "lang/Log.h"
#include "proc/Shutdown.h"

namespace {

// Everything below up to the end of this namespace runs in the child between fork
// and exec, where another thread of the server may have held the allocator's or the
// log's lock at the moment of the fork: only system calls on data prepared before
// the fork.

void childMarker(int fd, char step) {
  if (fd < 0) return;
  char text[2] = {step, '\n'};
  ssize_t ignored = ::write(fd, text, 2);
  (void)ignored;
}

// Appends the decimal digits of `value` to `out` at `pos`; returns the new end.
size_t childAppendNumber(char* out, size_t pos, size_t capacity, long value) {
  char digits[24];
  size_t n = 0;
  if (value <= 0) digits[n++] = '0';
  while (value > 0 && n < sizeof digits) {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  while (n > 0 && pos + 1 < capacity) out[pos++] = digits[--n];
  out[pos] = '\0';
  return pos;
}

// A descriptor below 3 would be overwritten by the redirections; lifting it keeps it.
int childLift(int fd) {
  if (fd < 0 || fd > 2) return fd;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// The server blocks SIGHUP and SIGTERM in its threads and ignores or catches
// others; a tool must start with none of that, or it could not be stopped.
void childResetSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// No descriptor of another connection may reach the tool, whatever flags its
// opener used.
void childCloseOthers(long openMax) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (long fd = 3; fd < openMax; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// Finds `program` in PATH the way the shell does; the program itself when it holds
// a "/" or is not found (exec then fails and the child reports 128).
std::string resolveProgram(const char* program) {
  if (std::strchr(program, '/') != nullptr || *program == '\0') return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(begin, end - begin);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    begin = end + 1;
  }
  return program;
}

}  // namespace

Process::Process(const char* program) {
  argv_[0] = ::strdup(program != nullptr ? program : "");
  if (argv_[0] == nullptr) throw new Exception("Process::Process: out of memory");
}

Process::~Process() {
  if (pid_ > 0 && result_ < 0) {
    signalGroup(pid_, SIGKILL);
    // A tool running with other rights cannot be killed; losing its pipes at least
    // ends it at its next read or write.
    closeFd(stdinPipe_[1]);
    closeFd(stdoutPipe_[0]);
    closeFd(stderrPipe_[0]);
    getResult();
  }
  theLog().trace("Process", "~Process() %s %d result = %d", argv_[0], static_cast<int>(pid_), result_);
  traceFile_.reset();
  reader_.reset();
  for (int i = 0; i < argc_; ++i) std::free(argv_[i]);
  closeAll();
}

void Process::appendArg(const char* text) {
  if (argc_ >= kMaxArgs) throw new Exception("Process::addArg: to many args");
  char* copy = ::strdup(text);
  if (copy == nullptr) throw new Exception("Process::addArg: out of memory");
  argv_[argc_++] = copy;
  argv_[argc_] = nullptr;
}

void Process::addArg(const char* format, ...) {
  char text[kArgBufferSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  appendArg(text);
}

void Process::addArg(String* text) {
  TmpString owned(text);
  if (!owned) throw new Exception("Process::addArg: no argument");
  addArg("%s", owned->toCString());
}

void Process::addArgs(const char* text) {
  if (text == nullptr) return;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    const char* begin = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (p > begin) {
      std::string word(begin, static_cast<size_t>(p - begin));
      addArg("%s", word.c_str());
    }
  }
}

void Process::setStdin(int fd) {
  closeFd(stdinPipe_[0]);
  stdinPipe_[0] = fd;
}

void Process::setEnv(const char* name, const char* value) {
  std::string prefix = std::string(name) + "=";
  for (std::string& entry : env_) {
    if (entry.rfind(prefix, 0) == 0) {
      entry = prefix + value;
      return;
    }
  }
  env_.push_back(prefix + value);
}

void Process::setTraceFile(const char* path) {
  traceFile_.reset();
  if (path == nullptr || theLog().level() < Log::kToolTraceFiles) return;
  createParentDirectories(path);
  traceFile_.reset(std::fopen(path, "we"));
}

void Process::logArgs() {
  theLog().writef(Log::kVerbose, "Process: <%s>", argv_[0]);
  for (int i = 1; i < argc_; ++i) theLog().writef(Log::kVerbose, "%8d: <%s>", i, argv_[i]);
}

void Process::start(const char* workDir, bool separateStderr) {
  if (pid_ > 0) throw new Exception("Process::start: already started");
  if (!Shutdown::mayStart(neededToStop_)) throw new Exception("%s", Shutdown::kText);
  if (stdinPipe_[0] < 0 && ::pipe2(stdinPipe_, O_CLOEXEC) != 0) {
    stdinPipe_[0] = stdinPipe_[1] = -1;
    throw new Exception("inPipe failed");
  }
  if (::pipe2(stdoutPipe_, O_CLOEXEC) != 0) {
    stdoutPipe_[0] = stdoutPipe_[1] = -1;
    throw new Exception("outPipe failed");
  }
  if (separateStderr && ::pipe2(stderrPipe_, O_CLOEXEC) != 0) {
    stderrPipe_[0] = stderrPipe_[1] = -1;
    throw new Exception("errPipe failed");
  }

  // Everything the child needs, prepared while allocating is still allowed.
  Config& config = Config::instance();
  std::string logDir = config.getActiveValue(ConfigKey::logDir).str();
  bool markers = config.debug.find("Process::start") != std::string::npos;
  std::string markerPath;
  if (markers) {
    markerPath = logDir + "/childs/";
    createParentDirectories(markerPath.c_str());
  }
  markerPath.resize(markerPath.size() + 32);
  std::string execPath = resolveProgram(argv_[0]);
  // A script without "#!" is run by the shell, as execvp would do.
  std::vector<char*> shellArgv;
  shellArgv.push_back(const_cast<char*>("/bin/sh"));
  shellArgv.push_back(execPath.data());
  for (int i = 1; i < argc_; ++i) shellArgv.push_back(argv_[i]);
  shellArgv.push_back(nullptr);
  // The child's environment: the server's, with the entries of setEnv in place.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    size_t nameLength = eq != nullptr ? static_cast<size_t>(eq - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const std::string& entry : env_) replaced = replaced || entry.compare(0, nameLength, *e, nameLength) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& entry : env_) envp.push_back(entry.data());
  envp.push_back(nullptr);
  long openMax = ::sysconf(_SC_OPEN_MAX);
  if (openMax < 0 || openMax > 65536) openMax = 65536;
  const size_t markerPrefix = markers ? logDir.size() + 8 : 0;
  std::string cancelPath = kCancelFilePrefix;
  const size_t cancelPrefix = cancelPath.size();
  cancelPath.resize(cancelPrefix + 32);
  const int in = stdinPipe_[0];
  const int out = stdoutPipe_[1];
  const int err = separateStderr ? stderrPipe_[1] : stdoutPipe_[1];

  // No handler of the server may run in the child, where a signal aimed at the new
  // process would look like one for the daemon: every signal waits until the child
  // has put the defaults back.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw new Exception("fork failed");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    int marker = -1;
    if (markers) {
      char* path = markerPath.data();
      childAppendNumber(path, markerPrefix, markerPath.size(), static_cast<long>(::getpid()));
      marker = childLift(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    }
    childMarker(marker, '1');
    int in2 = childLift(in);
    int out2 = childLift(out);
    int err2 = err == out ? out2 : childLift(err);
    if (::dup2(in2, 0) < 0 || ::dup2(out2, 1) < 0 || ::dup2(err2, 2) < 0) ::_exit(128);
    childMarker(marker, '2');
    // Every pipe end is close-on-exec; the three standard ones are fresh copies.
    childCloseOthers(openMax);
    childResetSignals();
    childMarker(marker, '3');
    // A cancel file left from an earlier child of this pid would stop this one.
    childAppendNumber(cancelPath.data(), cancelPrefix, cancelPath.size(), static_cast<long>(::getpid()));
    ::unlink(cancelPath.c_str());
    if (workDir != nullptr && ::chdir(workDir) != 0) ::_exit(129);
    childMarker(marker, '4');
    ::execve(execPath.c_str(), argv_, envp.data());
    if (errno == ENOEXEC) ::execve("/bin/sh", shellArgv.data(), envp.data());
    childMarker(marker, '5');
    if (marker >= 0) ::close(marker);
    ::_exit(128);
  }

  // Set on both sides, so that the group exists whichever runs first.
  ::setpgid(pid, pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pid_ = pid;
  Shutdown::childStarted(pid, neededToStop_);
  theLog().trace("Process", "start() %s %d", argv_[0], static_cast<int>(pid_));
  closeFd(stdinPipe_[0]);
  closeFd(stdoutPipe_[1]);
  closeFd(stderrPipe_[1]);
  reader_ = std::make_unique<LineReader>(separateStderr ? stderrPipe_[0] : stdoutPipe_[0]);
}

const char* Process::readLine(int32_t timeoutSeconds) {
  if (!reader_) return nullptr;
  const char* line = reader_->readLine(timeoutSeconds);
  if (line == nullptr) return nullptr;
  if (traceFile_) {
    std::fprintf(traceFile_.get(), "%s\n", line);
    std::fflush(traceFile_.get());
  } else {
    theLog().writef(Log::kDetail, "S%05d %s", static_cast<int>(pid_), line);
  }
  return line;
}

int Process::run() {
  start(nullptr, false);
  while (readLine(0) != nullptr) {
  }
  return getResult();
}

int Process::getResult() {
  theLog().trace("Process", "getResult() %d %d", static_cast<int>(pid_), result_);
  if (pid_ <= 0 || result_ >= 0) return result_;
  reader_.reset();
  // The end is awaited without collecting, so that the pid stays this child's while
  // the stop may still signal it; then it leaves the registry and is collected.
  siginfo_t info = {};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  Shutdown::childEnded(pid_);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid_, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    result_ = 256;
  } else if (WIFEXITED(status)) {
    result_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_ = 1000 + WTERMSIG(status);
  } else {
    result_ = 257;
  }
  // The pid may be given to another child now, which must not find the request.
  if (!cancelFile_.empty()) ::unlink(cancelFile_.c_str());
  cancelFile_.clear();
  return result_;
}

int Process::terminate() {
  if (pid_ > 0 && result_ < 0) signalGroup(pid_, SIGTERM);
  return getResult();
}

int Process::signalGroup(pid_t pid, int sig) {
  if (::kill(-pid, sig) == 0) return 0;
  return ::kill(pid, sig);
}

std::string Process::makeCancelFile(pid_t pid) {
  std::string path = kCancelFilePrefix + std::to_string(pid);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    theLog().writef(Log::kDetail, "cannot create %s: %s", path.c_str(), errnoText(errno).c_str());
    return "";
  }
  ::close(fd);
  return path;
}

void Process::cancel() {
  if (pid_ <= 0 || result_ >= 0) return;
  theLog().writef(Log::kDetail, "kill %d", static_cast<int>(pid_));
  int rc = ::kill(pid_, SIGTERM);
  int err = errno;
  theLog().writef(Log::kDetail, "kill %d = %d", static_cast<int>(pid_), rc);
  if (rc == 0) return;
  theLog().writef(Log::kDetail, "kill %d %s", err, errnoText(err).c_str());
  cancelFile_ = makeCancelFile(pid_);
}

void Process::closeStdin() { closeFd(stdinPipe_[1]); }

int Process::releaseStdout() {
  int fd = stdoutPipe_[0];
  stdoutPipe_[0] = -1;
  return fd;
}

ssize_t Process::writeNonBlocking(const void* buffer, size_t length) {
  int fd = stdinPipe_[1];
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return ::write(fd, buffer, length);
}

ssize_t Process::readNonBlocking(void* buffer, size_t length) {
  int fd = stdoutPipe_[0];
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return ::read(fd, buffer, length);
}

void Process::waitIO() {
  struct pollfd fds[2];
  nfds_t n = 0;
  if (stdoutPipe_[0] >= 0) fds[n++] = {stdoutPipe_[0], POLLIN, 0};
  if (stdinPipe_[1] >= 0) fds[n++] = {stdinPipe_[1], POLLOUT, 0};
  if (n == 0) return;
  while (::poll(fds, n, -1) < 0 && errno == EINTR) {
  }
}

bool Process::hasLine() const { return reader_ && reader_->hasLine(); }

void Process::closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void Process::closeAll() {
  closeFd(stdinPipe_[0]);
  closeFd(stdinPipe_[1]);
  closeFd(stdoutPipe_[0]);
  closeFd(stdoutPipe_[1]);
  closeFd(stderrPipe_[0]);
  closeFd(stderrPipe_[1]);
}
