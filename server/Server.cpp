// Server: the connection's life, the greeting, the command loop and the replies the
// engine sends through it.
#include "server/Server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "config/Config.h"
#include "lang/ControlCharacters.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
#include "lang/Socket.h"
#include "lang/ThreadId.h"
#include "server/ServerSupport.h"
#include "store/Session.h"

namespace {

// Line dumps are written for what clients send, so their number is bounded: a
// client could otherwise fill the log's file system.
constexpr size_t kLineDumpsKept = 100;

// Removes the oldest dumps in `dir` beyond kLineDumpsKept.
void pruneLineDumps(const std::string& dir) {
  // Connections run on threads of their own, so the lock lets one at a time list and delete. The
  // mutex is on the heap and stays there, so a thread that is still running while the process
  // exits does not lock a destroyed object.
  static std::mutex* lock = new std::mutex;
  std::lock_guard<std::mutex> guard(*lock);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
  struct Dump {
    struct timespec written;
    std::string name;
  };
  std::vector<Dump> dumps;
  while (struct dirent* entry = ::readdir(d)) {
    // Only regular files whose names begin like the dumps' own are counted or removed. A symbolic
    // link is judged as itself and so passed over, and so is an entry that vanished since it was
    // listed.
    if (std::strncmp(entry->d_name, "pid", 3) != 0) continue;
    struct stat st = {};
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    dumps.push_back({st.st_mtim, entry->d_name});
  }
  if (dumps.size() <= kLineDumpsKept) return;
  // Oldest first; the name decides between equal times, so that the order is fixed.
  std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
    return a.name < b.name;
  });
  // With 103 dumps, i = 0, 1 and 2 satisfy i + 100 < 103, so the three oldest go.
  for (size_t i = 0; i + kLineDumpsKept < dumps.size(); i++) ::unlinkat(::dirfd(d), dumps[i].name.c_str(), 0);
}

}  // namespace

// The members are built in the order the class declares them, so fd_ is set before input_ and
// replies_ take it, and the base's offline flag exists before replies_ refers to it.
Server::Server(Socket& socket) : fd_(socket.getFd()), input_(fd_), replies_(fd_, offline) {
  options.reset();
  theLog().write(Log::kState,
                 String::tmp.append("Server::Server started ")->append(formatDayTime(client_.startTime())));
  // Taken before greet() runs, so that the count compared there includes this connection.
  place_ = std::make_unique<Connections::Place>(fd_);
  if (fd_ < 0) return;
  client_.findPeer(fd_);
  // With keep-alive a peer that vanished without closing is noticed in the end; a failure here is
  // only logged.
  int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    theLog().write(Log::kError, String::tmp.append("setsockopt SO_KEEPALIVE: ")->append(errnoText(errno)));
  }
}

// The order matters: the place is given back only after the uploads have ended. A reload clears
// the spool store and may run once no connection exists, so a place released earlier could let it
// do so while this session is still being ended.
Server::~Server() {
  input_.close();
  if (fd_ >= 0) client_.writeRecord();
  uploads_.end();
  place_.reset();
  theLog().write(Log::kState, String::tmp.append("Server::~Server terminated ")->append(formatDayTime(time(nullptr))));
}

// The idle time starts after the greeting. When greet() refused the client, quit_ is already set
// and no command is read.
void Server::run() {
  greet();
  lastActivity_ = std::chrono::steady_clock::now();
  while (!quit_) readCommand();
}

// The anonymous limit is computed in 64 bits, because 3,000,000 seconds in milliseconds no longer
// fit in 32. It is at least a second and at most the general limit: a setting of 0 gives 1000, and
// 30 gives 30000 unless limits.idleMs is smaller.
int32_t Server::idleLimitMs() const {
  const ClientTimeLimits& limits = clientTimeLimits();
  if (client_.loggedIn() || uploads_.hasSession()) return limits.idleMs;
  int64_t anonymous = static_cast<int64_t>(Config::instance().getActiveInt(ConfigKey::anonymousIdleSeconds)) * 1000;
  if (anonymous < 1000) anonymous = 1000;
  return anonymous < limits.idleMs ? static_cast<int32_t>(anonymous) : limits.idleMs;
}

void Server::greet() {
  replies_.sendLine("INFO", "%s", TRV_PRODUCT);
  sendFeatureHints();
  Config& config = Config::instance();
  if (FILE* greeting = std::fopen(config.file().greetingFile().c_str(), "r")) {
    char text[ClientInput::kLineSize];
    while (std::fgets(text, sizeof text, greeting) != nullptr) {
      size_t length = std::strlen(text);
      if (length == 0 || text[length - 1] != '\n') continue;
      text[length - 1] = '\0';
      replies_.sendLine("INFO", "%s", text);
    }
    std::fclose(greeting);
  }
  // The greeting counts as a command; without this the channel would drop the "OK" or "ERR" below
  // as a reply nobody waits for.
  replies_.commandBegins();
  // Above 99 is the error state in which a reload builds no queues, store or accounts, so the
  // client is turned away.
  if (config.message().level() > 99) {
    // The bytes after "localhost" are zero and the last one is withheld from gethostname, so a
    // name that fills the rest still ends in a zero.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    int32_t port = 0;
    try {
      port = config.getActiveInt(ConfigKey::portNo);
    } catch (Exception* e) {
      // The client learns of the error state all the same; port 0 says what is known.
      std::unique_ptr<Exception> owned(e);
    }
    replies_.replyError("server configuration error - see http://%s:%d/ for details", host, port);
    quit_ = true;
    return;
  }
  int32_t limit = config.getActiveInt(ConfigKey::maxOpenConnections);
  // This connection is in the count already: with a limit of 10 the tenth client gets in and the
  // eleventh is refused.
  if (Connections::instance().count() <= limit) {
    replies_.replyOK("connected");
  } else {
    replies_.replyError("%d users (the maximum) are already connected", limit);
    quit_ = true;
  }
}

void Server::readCommand() {
  // A line that arrived during a job's wait is still in the buffer; it is run without reading, and
  // the flag is cleared first so that it runs once.
  if (input_.hasPendingLine()) {
    input_.setPendingLine(false);
  } else {
    if (input_.failed()) {
      // An upload's bytes stopped coming for the idle time, or the connection broke.
      theLog().write(Log::kState, "reading from the client failed: connection closed");
      quit_ = true;
      return;
    }
    int32_t idleMs = idleLimitMs();
    auto now = std::chrono::steady_clock::now();
    // Measured from the last real command, not from the last line: with a limit of 60000 ms and
    // that command 45000 ms ago, 15000 ms are left however many no-ops came between.
    int64_t leftMs = idleMs - std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity_).count();
    LineRead got = input_.readLine(static_cast<int32_t>(leftMs > 0 ? leftMs : 0), clientTimeLimits().lineMs);
    if (got != LineRead::kLine) {
      endOfInput(got, idleMs);
      return;
    }
  }
  char* line = input_.line();
  line[ClientInput::kLineSize - 1] = '\0';
  line[std::strcspn(line, "\n\r")] = '\0';
  // A tab is refused too, while bytes from 128 up pass. dispatch() is not reached, so the command
  // has to be counted here for its error to go out.
  for (const char* p = line; *p != '\0'; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (c >= 1 && c <= 31) {
      replies_.commandBegins();
      replies_.replyError("command contains control-characters");
      quit_ = true;
      return;
    }
  }
  execute(line);
}

void Server::endOfInput(LineRead why, int32_t idleMs) {
  ClientInput::logEnd(why, idleMs);
  quit_ = true;
}

// Exceptions are thrown as pointers, so the handler owns and frees them. Each one caught becomes
// the command's "ERR" line, which is why commands can throw at any depth instead of replying.
void Server::execute(const char* text) {
  realCommand_ = false;
  try {
    dispatch(text);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    replies_.replyError("%s", owned->text());
    // The text may quote the client's words, newlines and all.
    theLog().write(Log::kError,
                   String::tmp.append("exception: ")->append(withoutControlCharacters(owned->message.str())));
  }
  // The idle time counts from the end of the last real command, so that a job that
  // took an hour does not count as an hour of silence.
  if (realCommand_) lastActivity_ = std::chrono::steady_clock::now();
  // Reached after an exception as well, since the handler falls through, and only once the reply
  // has been written; for a command that is no job the pointer is empty.
  runningJob_.reset();
}

void Server::replyOK(const char* format, ...) {
  va_list args;
  va_start(args, format);
  replies_.vreply("OK", format, args);
  va_end(args);
}

void Server::sendLine(const char* word, const char* format, ...) {
  va_list args;
  va_start(args, format);
  replies_.vsendLine(word, format, args);
  va_end(args);
}

void Server::sendNumbered(int32_t number, String* text, int32_t level) { replies_.sendNumbered(number, text, level); }

// The second path is not used at this level. If the session throws, the "OK" is skipped and
// execute() sends the error, so the command still gets one final reply; the next two steps work
// the same way.
void Server::uploadStart(const char* path, const char*) {
  uploads_.session().putFileStart(path);
  replies_.replyOK("file created");
}

void Server::uploadContinue(int64_t size) {
  uploads_.session().putFileData(input_.stream(), static_cast<int32_t>(size));
  replies_.replyOK("file continued");
}

void Server::uploadEnd(int32_t mode, int64_t time) {
  uploads_.session().putFileEnd(mode, time);
  replies_.replyOK("file closed");
}

// This base refuses every medium it is asked about; a class that can write one replaces the
// method.
void Server::checkMedium(const char* medium) {
  throw new Exception(String::tmp.append("No ")->append(medium)->append(" writer available!"));
}

// A switched-off feature is left out rather than reported as off. Copying also needs a reader to
// be present, and the number of copies is named only above 1, while the speeds are sent
// unconditionally.
void Server::sendFeatureHints() {
  Config& config = Config::instance();
  if (config.getActiveBoolean(ConfigKey::anonymousUse)) replies_.sendLine("HINT", "%s", "anonymousUse");
  if (config.getActiveBoolean(ConfigKey::audioCDSupport)) replies_.sendLine("HINT", "%s", "audioCDSupport");
  if (config.getActiveBoolean(ConfigKey::cdrdao)) replies_.sendLine("HINT", "%s", "cdrdao");
  if (config.getActiveBoolean(ConfigKey::copySupport) && config.writers().cdReaderPresent.load()) {
    replies_.sendLine("HINT", "%s", "copySupport");
  }
  replies_.sendLine("HINT", "defaultSpeed %d %d %d", config.getActiveInt(ConfigKey::defaultSpeed),
                    config.getActiveInt(ConfigKey::defaultSpeedAudio),
                    config.getActiveInt(ConfigKey::defaultSpeedCDRW));
  if (config.maxCopies > 1) replies_.sendLine("HINT", "maxCopies %d", config.maxCopies);
  replies_.sendLine("HINT", "maxSpeed %d", config.writers().maxSpeed.load());
  if (config.getActiveBoolean(ConfigKey::MP3decoding)) replies_.sendLine("HINT", "%s", "mp3");
  if (config.getActiveBoolean(ConfigKey::oggDecoding)) replies_.sendLine("HINT", "%s", "ogg");
  if (config.getActiveBoolean(ConfigKey::overburnSupport)) replies_.sendLine("HINT", "%s", "overburnSupport");
  if (config.getActiveBoolean(ConfigKey::verify)) replies_.sendLine("HINT", "%s", "verify");
}

void Server::saveLineDump() {
  static std::atomic<int32_t> counter{0};
  // The allowance is used up before the attempt, so dumps that fail count too.
  if (lineDumps_ >= kLineDumpsPerConnection) return;
  lineDumps_++;
  std::string dir;
  try {
    dir = Config::instance().getActiveValue(ConfigKey::logDir).str();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kRequest, String::tmp.append("saveLineStr(): ")->append(owned->message));
    return;
  }
  char path[4096];
  // The counter is shared by all connections, so names stay distinct when a thread number recurs:
  // thread 42 writing the process's sixth dump gets "pid0042.005".
  std::snprintf(path, sizeof path, "%s/lineStr/pid%04d.%03d", dir.c_str(), static_cast<int>(currentThreadId()),
                static_cast<int>(counter.fetch_add(1)));
  createParentDirectories(path);
  FILE* dump = std::fopen(path, "w");
  if (dump == nullptr) {
    theLog().write(Log::kRequest, "saveLineStr(): cannot save lineStr");
    return;
  }
  // The buffer as it stood: the line's own bytes, then zeros.
  char buffer[ClientInput::kLineSize] = {};
  std::memcpy(buffer, input_.line(), std::strlen(input_.line()));
  size_t n = std::fwrite(buffer, 1, sizeof buffer, dump);
  std::fclose(dump);
  if (n != sizeof buffer) theLog().write(Log::kRequest, "saveLineStr(): n != sizeof lineStr");
  // Pruned after the new dump is closed, so that it is counted among those kept.
  pruneLineDumps(dir + "/lineStr");
}
