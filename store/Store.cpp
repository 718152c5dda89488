// Store: slots, the waiting line, space accounting and reclaiming of the spool.
#include "store/Store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>

#include "config/Config.h"
#include "lang/BeneathDir.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/Log.h"
#include "proc/Requester.h"
#include "proc/WriterStatus.h"

namespace {

// Below this much room above the reserve the file system is examined at every
// write; above it once a second, because other programs may fill it too.
constexpr int64_t kSpaceMarginBytes = 64LL * 1024 * 1024;
constexpr auto kSpaceViewLife = std::chrono::seconds(1);

int32_t clampInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// What is left of a session being deleted lives under this prefix. The names hold
// no "-", which every session directory's name has, so none can be taken for a session.
constexpr char kRemovalPrefix[] = ".removing.";

bool isRemovalLeftover(const char* name) { return std::strncmp(name, kRemovalPrefix, sizeof kRemovalPrefix - 1) == 0; }

// Directory entries in directory order, closed when the scan ends.
class DirScan {
 public:
  explicit DirScan(const std::string& path) : dir_(::opendir(path.c_str())) {}
  DirScan(const DirScan&) = delete;
  DirScan& operator=(const DirScan&) = delete;
  ~DirScan() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  bool ok() const { return dir_ != nullptr; }
  // The next name other than "." and "..", or null at the end.
  const char* next() {
    while (struct dirent* e = ::readdir(dir_)) {
      if (!isDotOrDotDot(e->d_name)) return e->d_name;
    }
    return nullptr;
  }

 private:
  DIR* dir_;
};

// The process-wide store, never destroyed: detached connection threads may still
// reach it while the exit handlers run.
struct CurrentStore {
  std::mutex lock;  // guards store
  std::shared_ptr<Store> store;
};

CurrentStore& currentStore() {
  static CurrentStore* holder = new CurrentStore();
  return *holder;
}

}  // namespace

// ---- The process-wide store.

std::shared_ptr<Store> Store::current() {
  CurrentStore& c = currentStore();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.store;
}

void Store::clear() {
  std::shared_ptr<Store> old;
  CurrentStore& c = currentStore();
  std::lock_guard<std::mutex> guard(c.lock);
  old.swap(c.store);
}

void Store::rebuild() {
  // Readers see the old store until the new one is complete.
  try {
    auto store = std::make_shared<Store>(StoreSettings::fromConfig(Config::instance()));
    std::shared_ptr<Store> old;
    CurrentStore& c = currentStore();
    std::lock_guard<std::mutex> guard(c.lock);
    old.swap(c.store);
    c.store = std::move(store);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    clear();
    theLog().writef(Log::kError, "%s", owned->text());
  }
}

// ---- Construction.

Store::Store(const StoreSettings& settings) : settings_(settings), spoolDir_(settings.spoolDir) {
  while (spoolDir_.size() > 1 && spoolDir_.back() == '/') spoolDir_.pop_back();
  // A store without slots would keep every client waiting for ever.
  maxOpenSessions_ = std::max(1, settings.maxOpenSessions);
  slots_.assign(static_cast<size_t>(maxOpenSessions_), nullptr);

  struct statvfs fs;
  if (::statvfs(spoolDir_.c_str(), &fs) != 0) throw new Exception("can't stat spoolDir");
  int64_t bsize = fs.f_frsize != 0 ? static_cast<int64_t>(fs.f_frsize) : static_cast<int64_t>(fs.f_bsize);
  blockSize_ = clampInt32(std::max<int64_t>(1, bsize));
  reservedBlocks_ = clampInt32(static_cast<int64_t>(settings.reservedMBytes) * 1048576 / blockSize_);

  int64_t limit = static_cast<int64_t>(settings.maxMBytesInSpoolDir) * 1024;
  if (!settings.imageOnTheFly) {
    for (size_t i = 0; i < settings.imageFiles.size() && i < sameDevice_.size(); ++i) {
      const std::string& image = settings.imageFiles[i];
      Fd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!fd.valid()) throw new Exception("can't create imageFile");
      struct stat imageStat, spoolStat;
      if (::fstat(fd.get(), &imageStat) != 0) throw new Exception("can't stat imageFile");
      if (::stat(spoolDir_.c_str(), &spoolStat) != 0) throw new Exception("can't stat spoolDir");
      theLog().writef(Log::kRequest, "imageFileDevice = %d, spoolDirDevice = %d", static_cast<int>(imageStat.st_dev),
                      static_cast<int>(spoolStat.st_dev));
      sameDevice_[i] = imageStat.st_dev == spoolStat.st_dev;
      if (sameDevice_[i]) limit -= static_cast<int64_t>(settings.maxMBytesPerSession) * 1024;
    }
  }
  limitKB_ = clampInt32(limit);

  DirScan scan(spoolDir_);
  if (!scan.ok()) throw new Exception("spoolDir does not exist");
  int32_t total = 0;
  int64_t size = 0;
  std::vector<std::string> leftovers;
  while (const char* name = scan.next()) {
    std::string dir = spoolDir_ + "/" + name;
    if (isRemovalLeftover(name)) {
      leftovers.push_back(dir);
      continue;
    }
    if (!isSessionDirectory(dir)) continue;
    ++total;
    try {
      size += Session::readInfo(dir).sizeInKBytes;
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kRequest,
                     String::tmp.append("spool size: ")->append(dir)->append(": ")->append(owned->message));
    }
  }
  // Deletions that a stop or a crash cut short.
  for (const std::string& dir : leftovers) removeTree(dir, false);
  sessionsTotal_ = total;
  sizeKB_ = clampInt32(size);
  theLog().writef(Log::kRequest, "sessionsTotal=%d, sizeInKBytes = %d, reservedBlocks = %d", total, sizeKB_.load(),
                  reservedBlocks_);
}

Store::~Store() = default;

// ---- Names and the directory.

std::string Store::sessionDirName(const char* owner, const char* sessionName) {
  constexpr size_t kMaxOwner = 63;
  constexpr size_t kMaxName = 64;
  std::string name;
  // A control character of a client's name must not reach a directory name either.
  auto put = [&name](char c) {
    bool control = static_cast<unsigned char>(c) < 32 || c == 127;
    name.push_back(c == '/' || c == '-' || control ? '_' : c);
  };
  for (const char* p = owner; *p != '\0' && name.size() < kMaxOwner; ++p) put(*p);
  name.push_back('-');
  for (const char* p = sessionName; *p != '\0' && name.size() < kMaxName; ++p) put(*p);
  return name;
}

std::string Store::anonymousOwner(const std::string& clientName) { return ":" + clientName; }

bool Store::isAnonymousSession(const std::string& dirName) { return !dirName.empty() && dirName[0] == ':'; }

bool Store::isSessionDirectory(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::lstat((dir + "/" + Session::kInfoFile).c_str(), &st) == 0;
}

void Store::waitWhileWriting() {
  while (WriterStatus::writingWithLowFifo()) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void Store::removeTree(const std::string& whole, bool waitForWriters) {
  std::string path = whole;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  BeneathDir::removeTree(dir.get(), name.c_str(), waitForWriters ? std::function<void()>(waitWhileWriting) : nullptr);
}

// ---- Sessions.

std::unique_ptr<Session> Store::openSession(Requester& connection, const char* owner, const char* sessionName,
                                            bool fresh) {
  std::string name = sessionDirName(owner, sessionName);
  int32_t key = connection.requestNumber();
  waiting_.add(key);
  try {
    if (connection.waitForService(waiting_, maxOpenSessions_ - 1, key) != 0) {
      throw new Exception("Waiting for session cancelled.");
    }
    std::lock_guard<std::mutex> guard(lock_);
    return std::unique_ptr<Session>(createSession(connection, name, fresh));
  } catch (...) {
    waiting_.remove(key);
    throw;
  }
}

Session* Store::createSession(Requester& connection, const std::string& name, bool fresh) {
  if (isActive(name.c_str())) throw new Exception("The session ID is already active.");
  std::string dir = spoolDir_ + "/" + name;
  bool isNew = true;
  if (isSessionDirectory(dir)) {
    if (fresh) {
      removeSessionDirectory(name);
    } else {
      // A reopened session must not look like the oldest one to the reclaiming.
      ::utimensat(AT_FDCWD, dir.c_str(), nullptr, 0);
      isNew = false;
    }
  } else {
    struct stat st;
    if (::lstat(dir.c_str(), &st) == 0) throw new Exception("Cannot get session directory.");
  }

  // Sessions are created only under lock_ and slots are only freed elsewhere, so a
  // slot found free here stays free until it is filled below.
  size_t slot;
  {
    std::lock_guard<std::mutex> guard(slotsLock_);
    slot = std::find(slots_.begin(), slots_.end(), nullptr) - slots_.begin();
  }
  if (slot == slots_.size()) throw new Exception("internal error in Store::createSession3");

  auto session = std::make_unique<Session>(shared_from_this(), &connection, name, dir);
  if (isNew) ++sessionsTotal_;
  std::lock_guard<std::mutex> guard(slotsLock_);
  slots_[slot] = session.get();
  ++openSessions_;
  return session.release();
}

bool Store::isActive(const char* dirName) const {
  std::lock_guard<std::mutex> guard(slotsLock_);
  for (const Session* s : slots_) {
    if (s != nullptr && s->id() == dirName) return true;
  }
  return false;
}

void Store::unregister(Session* session) {
  {
    std::lock_guard<std::mutex> guard(slotsLock_);
    auto it = std::find(slots_.begin(), slots_.end(), session);
    if (it != slots_.end()) {
      *it = nullptr;
      --openSessions_;
    } else {
      theLog().write(Log::kRequest, "internal error in Store::unregister");
    }
  }
  waiting_.remove(session->ownerNumber());
}

void Store::removeSession(const char* dirName) {
  std::lock_guard<std::mutex> guard(lock_);
  if (isActive(dirName)) throw new Exception("Cannot remove an active session.");
  // Session names never hold these; deleting them would reach the spool directory
  // itself or beyond it.
  if (dirName[0] == '\0' || isDotOrDotDot(dirName) || std::strchr(dirName, '/') != nullptr) {
    throw new Exception("Cannot get session directory.");
  }
  removeSessionDirectory(dirName);
}

void Store::removeSessionDirectory(const std::string& name) {
  std::string dir = spoolDir_ + "/" + name;
  if (isSessionDirectory(dir)) {
    --sessionsTotal_;
    int32_t kb = 0;
    try {
      kb = Session::readInfo(dir).sizeInKBytes;
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kRequest,
                     String::tmp.append("spool size: ")->append(dir)->append(": ")->append(owned->message));
    }
    addSize(-static_cast<int64_t>(kb));
  }
  TmpString line(String::tmp.append("remove(")->append(dir)->append(")"));
  theLog().write(Log::kRequest, line->toCString());
  // A stop or a crash while the files go must leave no directory that is neither a
  // session nor gone (it would refuse that session name for good): the session
  // leaves in one rename, and its files are deleted under a name of their own.
  static std::atomic<uint64_t> removals{0};
  std::string doomed = spoolDir_ + "/" + kRemovalPrefix + std::to_string(::getpid()) + "." +
                       std::to_string(removals.fetch_add(1, std::memory_order_relaxed));
  removeTree(::rename(dir.c_str(), doomed.c_str()) == 0 ? doomed : dir, true);
  theLog().write(Log::kRequest, line->toCString());
  space_.valid = false;
}

void Store::addSize(int64_t kb) {
  int64_t v = static_cast<int64_t>(sizeKB_.load(std::memory_order_relaxed)) + kb;
  sizeKB_.store(clampInt32(std::max<int64_t>(0, v)), std::memory_order_relaxed);
}

int32_t Store::listSessions(const char* owner, std::vector<std::string>& names, int32_t max) const {
  std::string prefix = sessionDirName(owner, "");
  DirScan scan(spoolDir_);
  if (!scan.ok()) throw new Exception("can't open spoolDir");
  int32_t count = 0;
  while (count < max) {
    const char* name = scan.next();
    if (name == nullptr) break;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    names.emplace_back(name + prefix.size());
    ++count;
  }
  return count;
}

SessionCounts Store::getSessionInfo(const char* owner, const char* sessionName) const {
  std::string dir = spoolDir_ + "/" + sessionDirName(owner, sessionName);
  theLog().write(Log::kRequest, TmpString(String::tmp.append("dir = ")->append(dir))->toCString());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return SessionCounts();
  try {
    return Session::readInfo(dir);
  } catch (Exception* e) {
    // A directory without an info file holds no session: nothing to report.
    std::unique_ptr<Exception> owned(e);
    return SessionCounts();
  }
}

// ---- Space.

int64_t Store::blocksOf(int64_t bytes) const { return bytes <= 0 ? 0 : (bytes - 1) / blockSize_ + 1; }

int64_t Store::imageReserveBlocks() const {
  if (settings_.imageOnTheFly) return 0;
  int64_t blocks = 0;
  int64_t perSession = static_cast<int64_t>(settings_.maxMBytesPerSession) * 1048576;
  for (size_t i = 0; i < settings_.imageFiles.size() && i < sameDevice_.size(); ++i) {
    if (!sameDevice_[i]) continue;
    blocks += blocksOf(perSession);
    struct stat st;
    if (::stat(settings_.imageFiles[i].c_str(), &st) == 0) blocks -= blocksOf(st.st_size);
  }
  return blocks;
}

bool Store::limitsHold(bool look) {
  bool sizeOK = sizeKB_.load(std::memory_order_relaxed) <= limitKB_;
  if (!look && space_.valid && std::chrono::steady_clock::now() - space_.when < kSpaceViewLife) {
    int64_t estimate = space_.freeBlocks - blocksOf(space_.bytesSince);
    if (estimate - space_.reservedBlocks > blocksOf(kSpaceMarginBytes)) return sizeOK;
  }
  struct statvfs fs;
  if (::statvfs(spoolDir_.c_str(), &fs) != 0) {
    space_.valid = false;
    // Nothing known about the disk: only the accounting can decide.
    return sizeOK;
  }
  space_.valid = true;
  space_.freeBlocks = static_cast<int64_t>(fs.f_bavail);
  space_.reservedBlocks = imageReserveBlocks() + reservedBlocks_;
  space_.bytesSince = 0;
  space_.when = std::chrono::steady_clock::now();
  if (space_.freeBlocks > space_.reservedBlocks && sizeOK) return true;
  theLog().writef(Log::kVerbose, "freeSpace: free = %lld, reserved = %lld", static_cast<long long>(space_.freeBlocks),
                  static_cast<long long>(space_.reservedBlocks));
  if (!sizeOK) theLog().writef(Log::kVerbose, "sizeInKBytes = %d, maxSizeInKBytes = %d", sizeKB_.load(), limitKB_);
  return false;
}

bool Store::removeOldestInactiveSession(std::vector<std::string>& skip, Room room) {
  DirScan scan(spoolDir_);
  if (!scan.ok()) throw new Exception("can't open spoolDir");
  std::string oldest;
  struct timespec oldestTime = {0, 0};
  while (const char* name = scan.next()) {
    if (isRemovalLeftover(name)) continue;
    if (room == Room::kAnonymousOnly && !isAnonymousSession(name)) continue;
    if (isActive(name) || std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    std::string dir = spoolDir_ + "/" + name;
    if (!isSessionDirectory(dir)) continue;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) continue;
    if (oldest.empty() || st.st_mtim.tv_sec < oldestTime.tv_sec ||
        (st.st_mtim.tv_sec == oldestTime.tv_sec && st.st_mtim.tv_nsec < oldestTime.tv_nsec)) {
      oldest = name;
      oldestTime = st.st_mtim;
    }
  }
  if (oldest.empty()) return false;
  removeSessionDirectory(oldest);
  // A session that cannot be deleted (say, a file the server may not remove) must
  // not be chosen again, or reclaiming would never end.
  if (isSessionDirectory(spoolDir_ + "/" + oldest)) skip.push_back(oldest);
  return true;
}

void Store::reclaim(bool force, Room room) {
  std::vector<std::string> skip;
  bool look = force;
  // After a write failed for lack of room, the disk is full whatever the
  // statistics say (inodes run out too), so one session goes in any case.
  if (force) {
    if (!removeOldestInactiveSession(skip, room)) throw new Exception("out of disk space");
  }
  while (!limitsHold(look)) {
    look = true;
    if (!removeOldestInactiveSession(skip, room)) throw new Exception("out of disk space");
  }
}

void Store::freeSpace(Room room) {
  std::lock_guard<std::mutex> guard(lock_);
  reclaim(false, room);
}

void Store::release(int32_t kb) {
  if (kb <= 0) return;
  std::lock_guard<std::mutex> guard(lock_);
  addSize(-static_cast<int64_t>(kb));
}

void Store::write(int fd, const char* data, int32_t length, Room room) {
  // The accounting, the reclaim decision and the wait behind a burning writer happen
  // under the lock, in the order every upload sees them; the bytes themselves go to
  // the file outside it, so that uploads into different sessions run side by side.
  uint64_t reclaimsSeen;
  {
    std::lock_guard<std::mutex> guard(lock_);
    waitWhileWriting();
    if (length > 0) addSize((static_cast<int64_t>(length) - 1) / 1024 + 1);
    reclaim(false, room);
    space_.bytesSince += length;
    reclaimsSeen = forcedReclaims_;
  }
  int64_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
    if (n > 0) {
      done += n;
      continue;
    }
    int err = n < 0 ? errno : ENOSPC;
    switch (err) {
      case EINTR:
        break;
      case EBADF:
        throw new Exception("bad file descriptor");
      case EFBIG:
        throw new Exception("file to big");
      case EIO:
        throw new Exception("hardware error");
      case ENOSPC:
      case EDQUOT: {
        std::lock_guard<std::mutex> guard(lock_);
        // Several uploads may meet the full disk at once: the first to get here
        // deletes a session, the others try again in the room it made, as they
        // would have had they written one after another.
        if (forcedReclaims_ == reclaimsSeen) {
          reclaim(true, room);
          ++forcedReclaims_;
        }
        reclaimsSeen = forcedReclaims_;
        break;
      }
      default:
        throw new Exception("unknown error");
    }
  }
}
