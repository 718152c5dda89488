// Server: the connection's life, the greeting, line reading, replies and the
// process-wide connection count with the deferred reload.
#include "server/Server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "burn/MediumInspection.h"
#include "burn/Queue.h"
#include "burn/Shutdown.h"
#include "burn/WriterStatus.h"
#include "burn/VerifyOutput.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
#include "lang/Socket.h"
#include "lang/ThreadId.h"
#include "server/Reload.h"
#include "server/ServerSupport.h"
#include "store/Session.h"

// What the main thread needs to give back the place of a connection whose thread a
// signal ended without unwinding, so that its object is never destroyed.
struct ConnectionSlot {
  static constexpr int kAlive = 0;
  static constexpr int kEnded = 1;      // set by the signal handler of its thread
  static constexpr int kGivenBack = 2;  // counted out by reclaimEndedConnections

  // Written from a signal handler, so it must be lock-free.
  std::atomic<int> state{kAlive};
  int32_t number = 0;
  int fd = -1;
};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

// The slot of the connection the current thread serves; a handler reads it.
thread_local ConnectionSlot* currentSlot = nullptr;

constexpr int32_t kReplyLimit = 8190;
constexpr int32_t kWriteTimeoutMs = 60000;

// The process-wide connection state; the deferred reload runs while `lock` is held,
// so no connection starts or ends during a reload.
struct Connections {
  std::mutex lock;
  std::list<ConnectionSlot> slots;  // guarded by lock; one per connection object
  int32_t connections = 0;          // guarded by lock
  int32_t connectionNumbers = 0;    // guarded by lock
  bool reloadPending = false;       // guarded by lock
};

Connections& theConnections() {
  // Never destroyed: detached connection threads may still end while the process exits.
  static Connections* state = new Connections;
  return *state;
}

std::mutex& connectionRecordLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Line dumps are written for what clients send, so their number is bounded: a
// client could otherwise fill the log's file system.
constexpr size_t kLineDumpsKept = 100;

// Removes the oldest dumps in `dir` beyond kLineDumpsKept.
void pruneLineDumps(const std::string& dir) {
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
    if (std::strncmp(entry->d_name, "pid", 3) != 0) continue;
    struct stat st = {};
    if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    dumps.push_back({st.st_mtim, entry->d_name});
  }
  if (dumps.size() <= kLineDumpsKept) return;
  std::sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) {
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
    return a.name < b.name;
  });
  for (size_t i = 0; i + kLineDumpsKept < dumps.size(); i++) ::unlinkat(::dirfd(d), dumps[i].name.c_str(), 0);
}

// Reloads and rebuilds; `state.lock` must be held and no connection may exist.
void reloadLocked(Connections& state) {
  loadConfigurationAndRebuild();
  state.reloadPending = false;
}

}  // namespace

Server::Server(Socket& socket) : fd(socket.getFd()) {
  startTime = time(nullptr);
  options.reset();
  theLog().write(2, String::tmp.append("Server::Server started ")->append(formatDayTime(startTime)));
  {
    Connections& state = theConnections();
    std::lock_guard<std::mutex> guard(state.lock);
    state.connections++;
    number = state.connectionNumbers++;
    slot_ = &state.slots.emplace_back();
    slot_->number = number;
    slot_->fd = fd;
  }
  outerSlot_ = currentSlot;
  currentSlot = slot_;
  if (fd < 0) return;
  struct sockaddr_in peer = {};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr) {
      peerName.assign(text);
      theLog().write(2, String::tmp.append("peerName <")
                            ->append(text)
                            ->append("> port = ")
                            ->append(static_cast<int32_t>(ntohs(peer.sin_port))));
    }
  }
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    theLog().write(1, String::tmp.append("setsockopt SO_KEEPALIVE: ")->append(errnoText(errno)));
  }
  // Commands are waited for with a time limit; this one bounds the reads inside a
  // command too (the bytes of an upload), so a client that stops sending in the
  // middle cannot hold its place for ever. Jobs read only what has arrived.
  struct timeval idle = {clientTimeLimits().idleMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  // A stream of its own over a duplicate, so that closing it leaves the socket's
  // descriptor to the socket.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy >= 0) {
    inStream = ::fdopen(copy, "r");
    if (inStream == nullptr) ::close(copy);
  }
}

Server::~Server() {
  if (inStream != nullptr) std::fclose(inStream);
  inStream = nullptr;
  if (fd >= 0) writeConnectionRecord();
  try {
    session.reset();
    if (!tempSessionName.empty()) removeStoredSession(tempSessionName);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(1, String::tmp.append("exception: ")->append(owned->message));
  }
  tempSessionName.clear();
  closeProject();
  {
    Connections& state = theConnections();
    std::lock_guard<std::mutex> guard(state.lock);
    if (slot_->state.load() != ConnectionSlot::kGivenBack) state.connections--;
    state.slots.remove_if([this](const ConnectionSlot& s) { return &s == slot_; });
    if (state.reloadPending && state.connections == 0) reloadLocked(state);
  }
  currentSlot = outerSlot_;
  theLog().write(2, String::tmp.append("Server::~Server terminated ")->append(formatDayTime(time(nullptr))));
}

void Server::threadEnding() {
  if (currentSlot != nullptr) currentSlot->state.store(ConnectionSlot::kEnded);
}

void Server::reclaimEndedConnections() {
  Connections& state = theConnections();
  std::lock_guard<std::mutex> guard(state.lock);
  for (ConnectionSlot& slot : state.slots) {
    int ended = ConnectionSlot::kEnded;
    if (!slot.state.compare_exchange_strong(ended, ConnectionSlot::kGivenBack)) continue;
    state.connections--;
    // The client learns that nobody serves it any longer; the descriptors stay with
    // the dead thread's objects, so no number is reused under them.
    if (slot.fd >= 0) ::shutdown(slot.fd, SHUT_RDWR);
    theLog().writef(1, "connection %d ended with its thread: its place is free", slot.number);
  }
  if (state.reloadPending && state.connections == 0) reloadLocked(state);
}

void Server::requestReload() {
  Connections& state = theConnections();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.connections == 0) {
    reloadLocked(state);
  } else {
    state.reloadPending = true;
  }
}

int32_t Server::connectionCount() {
  Connections& state = theConnections();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.connections;
}

bool Server::reloadIsPending() {
  Connections& state = theConnections();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.reloadPending;
}

void Server::run() {
  greet();
  lastActivity_ = std::chrono::steady_clock::now();
  while (!quit) readCommand();
}

int32_t Server::idleLimitMs() const {
  const ClientTimeLimits& limits = clientTimeLimits();
  if (loggedIn() || session) return limits.idleMs;
  int64_t anonymous = static_cast<int64_t>(Config::instance().getActiveInt("anonymousIdleSeconds")) * 1000;
  if (anonymous < 1000) anonymous = 1000;
  return anonymous < limits.idleMs ? static_cast<int32_t>(anonymous) : limits.idleMs;
}

void Server::greet() {
  sendLine("INFO", "%s", "TRVserver Pro 2.6.4c");
  sendFeatureHints();
  Config& config = Config::instance();
  if (FILE* greeting = std::fopen(config.greetingFile.c_str(), "r")) {
    char text[kLineSize];
    while (std::fgets(text, sizeof text, greeting) != nullptr) {
      size_t length = std::strlen(text);
      if (length == 0 || text[length - 1] != '\n') continue;
      text[length - 1] = '\0';
      sendLine("INFO", "%s", text);
    }
    std::fclose(greeting);
  }
  openCommands++;
  if (config.messageLevel() > 99) {
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    int32_t port = 0;
    try {
      port = config.getActiveInt("portNo");
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
    replyError("server configuration error - see http://%s:%d/ for details", host, port);
    quit = true;
    return;
  }
  int32_t limit = config.getActiveInt("maxOpenConnections");
  if (connectionCount() <= limit) {
    replyOK("connected");
  } else {
    replyError("%d users (the maximum) are already connected", limit);
    quit = true;
  }
}

void Server::readCommand() {
  if (pendingLine) {
    pendingLine = false;
  } else {
    const ClientTimeLimits& limits = clientTimeLimits();
    if (inStream != nullptr && std::ferror(inStream)) {
      // An upload's bytes stopped coming for the idle time, or the connection broke.
      theLog().write(2, "reading from the client failed: connection closed");
      quit = true;
      return;
    }
    int32_t idleMs = idleLimitMs();
    auto now = std::chrono::steady_clock::now();
    int64_t leftMs = idleMs - std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity_).count();
    LineRead got = inStream == nullptr ? LineRead::kEnd
                                       : readCommandLine(inStream, line, kLineSize,
                                                         static_cast<int32_t>(leftMs > 0 ? leftMs : 0), limits.lineMs);
    if (got != LineRead::kLine) {
      endOfInput(got, idleMs);
      return;
    }
  }
  line[kLineSize - 1] = '\0';
  line[std::strcspn(line, "\n\r")] = '\0';
  for (const char* p = line; *p != '\0'; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (c >= 1 && c <= 31) {
      openCommands++;
      replyError("command contains control-characters");
      quit = true;
      return;
    }
  }
  execute(line);
}

void Server::endOfInput(LineRead why, int32_t idleMs) {
  const ClientTimeLimits& limits = clientTimeLimits();
  if (why == LineRead::kIdle) {
    theLog().writef(2, "no command for %d seconds: connection closed", idleMs / 1000);
  } else if (why == LineRead::kSlow) {
    theLog().writef(2, "command line not complete %d seconds after its first byte: connection closed",
                    limits.lineMs / 1000);
  } else {
    theLog().write(3, "fgets(..., inStream) == NULL");
  }
  quit = true;
}

void Server::execute(const char* text) {
  realCommand_ = false;
  try {
    dispatch(text);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    replyError("%s", owned->text());
    // The text may quote the client's words, newlines and all.
    theLog().write(1, String::tmp.append("exception: ")->append(withoutControlCharacters(owned->message.str())));
  }
  // The idle time counts from the end of the last real command, so that a job that
  // took an hour does not count as an hour of silence.
  if (realCommand_) lastActivity_ = std::chrono::steady_clock::now();
  runningJob_.reset();
}

void Server::replyOK(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreply("OK", format, args);
  va_end(args);
}

void Server::replyError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreply("ERR", format, args);
  va_end(args);
}

void Server::replyError(String* text) {
  TmpString owned(text);
  replyError("%s", owned ? owned->toCString() : "");
}

void Server::vreply(const char* word, const char* format, va_list args) {
  if (offline) return;
  if (openCommands == 0) {
    theLog().writef(3, "error: openCommands = %d", openCommands);
    return;
  }
  char text[kReplyLimit + 1];
  std::vsnprintf(text, sizeof text, format, args);
  text[std::strcspn(text, "\n")] = '\0';
  writeLine(std::string(word) + " " + text + "\n");
  openCommands--;
}

void Server::sendLine(const char* word, const char* format, ...) {
  if (offline) return;
  if (std::strcmp(word, "CDRECORD") == 0 && !showCdrecord) return;
  if (std::strcmp(word, "MKISOFS") == 0 && !showMkisofs) return;
  char text[kReplyLimit + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  text[std::strcspn(text, "\n")] = '\0';
  writeLine(std::string(word) + " " + text + "\n");
}

void Server::sendLine(const char* word, String* text) {
  TmpString owned(text);
  sendLine(word, "%s", owned ? owned->toCString() : "");
}

void Server::sendNumbered(int32_t number_, String* text, int32_t level) {
  TmpString owned(text);
  std::string body = std::to_string(number_) + " " + (owned ? owned->toCString() : "");
  if (level < 10) theLog().write(level, body.c_str());
  if (offline) return;
  body.resize(std::strcspn(body.c_str(), "\n"));
  writeLine(body + "\n");
}

void Server::writeLine(const std::string& text) {
  // A client that stops reading must not hold the connection's thread for ever; a
  // failed write changes nothing, and a client that has gone is noticed at the next
  // read.
  // After one such stall the client counts as gone for writing, so that a long
  // listing does not wait a minute per line.
  if (writeStalled_) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      int r = ::poll(&p, 1, kWriteTimeoutMs);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
      writeStalled_ = true;
      theLog().write(3, "client does not read: further replies are dropped");
    }
    return;
  }
}

String* Server::nextTraceFileName() {
  jobCount++;
  const String& logDir = Config::instance().getActiveValue("logDir");
  struct tm local = {};
  localtime_r(&startTime, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, jobCount);
  return String::tmp.append(logDir)->append("/")->append(user)->append("/")->append(stamp);
}

void Server::writeConnectionRecord() {
  std::string path;
  try {
    path = Config::instance().getActiveValue("logDir").str() + "/connects";
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    return;
  }
  int64_t seconds = static_cast<int64_t>(time(nullptr) - startTime);
  if (seconds < 0) seconds = 0;
  seconds %= 86400;
  // One line whatever the client called itself: no control character, and room for
  // the whole name so that the line end is never cut off.
  std::string name = withoutControlCharacters(user);
  std::vector<char> text(name.size() + 128);
  std::snprintf(text.data(), text.size(), "%s %-20s %02d:%02d:%02d %10lld\n", formatDayTime(startTime).c_str(),
                name.c_str(), static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60), static_cast<long long>(bytesAnnounced));
  std::lock_guard<std::mutex> guard(connectionRecordLock());
  FILE* record = std::fopen(path.c_str(), "a");
  if (record == nullptr) return;
  std::fputs(text.data(), record);
  std::fclose(record);
}

void Server::skipInput(int64_t count) {
  if (inStream != nullptr && count > 0) skipBytes(inStream, count);
}

bool Server::inputReadable(int32_t seconds) {
  if (inStream == nullptr) return false;
  if (streamHasBufferedInput(inStream)) return true;
  return waitReadable(inStream, seconds) > 0;
}

int Server::waitForService(Queue& queue, int32_t maxRank, int32_t key) {
  theLog().write(2, String::tmp.append("Server::waitForService ")->append(maxRank));
  int32_t rank = queue.getRank(key);
  int32_t previous = rank + 1;
  int cancelled = 0;
  while (rank > maxRank) {
    // Nobody is served any more; the job reports why.
    if (Shutdown::stopping()) return 1;
    if (rank < previous) {
      theLog().write(3, String::tmp.append("Server::waitForService")
                            ->append(" until ")
                            ->append(maxRank + 1)
                            ->append(" now ")
                            ->append(rank + 1));
      sendLine("HINT", "rank %d", rank - maxRank);
    }
    if (offline) {
      ::sleep(1);
    } else {
      sendWriterStatus();
      cancelled = filterCancel(inputReadable(1));
    }
    previous = rank;
    rank = queue.getRank(key);
    if (rank <= maxRank) break;
    if (cancelled) {
      theLog().write(2, "Server::waitForService cancelled");
      return cancelled;
    }
  }
  theLog().write(2, String::tmp.append("Server::waitForService ")->append(rank)->append(" <= ")->append(maxRank));
  return 0;
}

bool Server::cancelRequested() {
  if (offline || inStream == nullptr || !inputReadable(0)) return false;
  char text[kLineSize];
  LineRead got = readCommandLine(inStream, text, kLineSize, -1, clientTimeLimits().lineMs);
  if (got != LineRead::kLine) {
    // The client has gone: the job finishes without it.
    offline = true;
    return false;
  }
  if (VerifyOutput::isCancelLine(text)) return true;
  // Nothing but a cancel is heard while the disc is compared.
  theLog().write(3, String::tmp.append("unexpected input during verify: ")->append(withoutControlCharacters(text)));
  return false;
}

int Server::filterCancel(bool inputWaiting) {
  if (!inputWaiting) return 0;
  // A job's waits have their own limits: only a line once begun must become whole.
  LineRead got = inStream == nullptr ? LineRead::kEnd
                                     : readCommandLine(inStream, line, kLineSize, -1, clientTimeLimits().lineMs);
  if (got != LineRead::kLine) {
    if (got == LineRead::kSlow) endOfInput(got, clientTimeLimits().idleMs);
    return 1;
  }
  pendingLine = true;
  char copy[kLineSize];
  std::memcpy(copy, line, sizeof copy);
  copy[kLineSize - 1] = '\0';
  char* save = nullptr;
  const char* word = strtok_r(copy, " \t\n\r", &save);
  const char* argument = word ? strtok_r(nullptr, " \t\n\r", &save) : nullptr;
  if (word == nullptr) return 1;
  std::string logged = word;
  if (strcasecmp(word, "setBurnOffline") == 0) {
    offline = true;
    options.burnOffline = 1;
    theLog().write(3, "Server::filterCancel: setBurnOffline");
    return 0;
  }
  if (strcasecmp(word, "setAcceptEmptyCD") == 0) {
    options.rejectEmptyCD = 0;
  } else if (strcasecmp(word, "setAcceptKey") == 0 || strcasecmp(word, "setAcceptKey2") == 0) {
    // The answer carries its key in the form the command itself has outside a wait,
    // so that a key with a blank or a letter beyond ASCII can unlock a disc too.
    if (argument != nullptr) {
      options.acceptKey = optionText(CommandLine::decode(argument, options.protocol,
                                                         Config::instance().getActiveBoolean("useUTF8")));
    } else {
      options.acceptKey.assign(kPlaceholderAcceptKey);
    }
    logged = "setAcceptKey2";
  } else if (strcasecmp(word, "setAcceptMedium") == 0) {
    options.requestedMedium.assign(medium.mediumType);
  } else if (strcasecmp(word, "setAcceptWithoutUserID") == 0) {
    options.rejectWithoutUserID = 0;
  } else {
    return 1;
  }
  pendingLine = false;
  theLog().write(3, String::tmp.append("Server::filterCancel: ")->append(logged));
  // The disc ejected by the medium check goes back in to be examined again.
  if (writerIndex != kNoDrive) {
    try {
      MediumInspection::loadTray(*this);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(3, String::tmp.append("loadTray: ")->append(owned->message));
    }
  }
  return 0;
}

bool Server::sessionView(SessionView* view) {
  if (!session) return false;
  view->name = session->id();
  view->dir = session->dir();
  view->tracks.clear();
  for (const char* track = session->firstTrack(); track != nullptr; track = session->nextTrack()) {
    view->tracks.emplace_back(track);
  }
  view->openTime = lastCommandTime;
  return true;
}

void Server::closeSession() { session.reset(); }

void Server::closeProject() {
  if (projectFile != nullptr) std::fclose(projectFile);
  projectFile = nullptr;
}

void Server::saveLineDump() {
  static std::atomic<int32_t> counter{0};
  if (lineDumps_ >= kLineDumpsPerConnection) return;
  lineDumps_++;
  std::string dir;
  try {
    dir = Config::instance().getActiveValue("logDir").str();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    return;
  }
  char path[4096];
  std::snprintf(path, sizeof path, "%s/lineStr/pid%04d.%03d", dir.c_str(), static_cast<int>(currentThreadId()),
                static_cast<int>(counter.fetch_add(1)));
  createParentDirectories(path);
  FILE* dump = std::fopen(path, "w");
  if (dump == nullptr) {
    theLog().write(3, "saveLineStr(): cannot save lineStr");
    return;
  }
  // The buffer as it stood: the line's own bytes, then zeros.
  char buffer[kLineSize] = {};
  std::memcpy(buffer, line, std::strlen(line));
  size_t n = std::fwrite(buffer, 1, sizeof buffer, dump);
  std::fclose(dump);
  if (n != sizeof buffer) theLog().write(3, "saveLineStr(): n != sizeof lineStr");
  pruneLineDumps(dir + "/lineStr");
}

void Server::checkMedium(const char* medium) {
  throw new Exception(String::tmp.append("No ")->append(medium)->append(" writer available!"));
}

void Server::sendFeatureHints() {
  Config& config = Config::instance();
  if (config.getActiveBoolean("anonymousUse")) sendLine("HINT", "%s", "anonymousUse");
  if (config.getActiveBoolean("audioCDSupport")) sendLine("HINT", "%s", "audioCDSupport");
  if (config.getActiveBoolean("cdrdao")) sendLine("HINT", "%s", "cdrdao");
  if (config.getActiveBoolean("copySupport") && config.cdReaderPresent.load()) sendLine("HINT", "%s", "copySupport");
  sendLine("HINT", "defaultSpeed %d %d %d", config.getActiveInt("defaultSpeed"), config.getActiveInt("defaultSpeedAudio"),
           config.getActiveInt("defaultSpeedCD-RW"));
  if (config.maxCopies > 1) sendLine("HINT", "maxCopies %d", config.maxCopies);
  sendLine("HINT", "maxSpeed %d", config.maxSpeed.load());
  if (config.getActiveBoolean("MP3decoding")) sendLine("HINT", "%s", "mp3");
  if (config.getActiveBoolean("oggDecoding")) sendLine("HINT", "%s", "ogg");
  if (config.getActiveBoolean("overburnSupport")) sendLine("HINT", "%s", "overburnSupport");
  if (config.getActiveBoolean("verify")) sendLine("HINT", "%s", "verify");
}
