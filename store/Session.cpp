// Session: files, tracks and the info file of one upload session.
#include "store/Session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "config/ConfigLine.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
#include "proc/Requester.h"
#include "store/AudioHeaders.h"
#include "store/AudioToWAV.h"
#include "store/MP3ToWAV.h"
#include "store/OggToWAV.h"
#include "store/Store.h"
#include "store/WAVToWAV.h"

namespace {

void stripTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Names reach the session already checked by the protocol; a name with a ".."
// component is refused here as well, because it is the one way out of the session.
// A control character would reach the disc's directory, where a newline splits the
// name in two for every program that lists it.
void checkName(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    auto u = static_cast<unsigned char>(*c);
    if (u < 32 || u == 127) throw new Exception("file name contains control character");
  }
  const char* p = name;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') throw new Exception("file name contains /../");
    p = end;
  }
}

// Bytes still to read from the client when an operation fails before reading them.
void skip(FILE* input, int32_t length) {
  if (input != nullptr && length > 0) skipBytes(input, length);
}

int64_t kilobytes(int64_t bytes) { return (bytes + 1023) / 1024; }

// The most kilobytes one session may hold; the counter is 32 bits wide, whatever
// the configuration says.
int64_t sessionLimitKB(const Store& store) {
  return std::min<int64_t>(static_cast<int64_t>(store.maxMBytesPerSession()) * 1024, INT32_MAX);
}

void setTimes(int fd, int64_t time) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ::futimens(fd, times);
}

// The sessions an upload may delete to make room.
Store::Room roomFor(bool anonymous) { return anonymous ? Store::Room::kAnonymousOnly : Store::Room::kAnySession; }

[[noreturn]] void linkOnTheWay() { throw new Exception("file name contains link"); }

bool isLink(int dirFd, const std::string& name) {
  struct stat st;
  return !name.empty() && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

constexpr const char* kInfoTemp = "TRVserver.info.new";
// Written into the info file while a session object has it: a file that still says
// so when it is read was left by a server that stopped or crashed with the session
// open, and its counters are those of the open, not of what was stored since.
constexpr const char* kOpenKey = "open";

// Reads a decimal counter of the info file; false for damaged text and for a
// negative value, which would let a session grow past its limit.
bool counterValue(const std::string& text, int32_t* value) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || v < 0) return false;
  *value = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  return true;
}

// The number of a track entry ("track" and decimal digits, any extension), or 0.
int32_t trackNumber(const char* name) {
  if (std::strncmp(name, "track", 5) != 0) return 0;
  const char* digits = name + 5;
  if (*digits < '0' || *digits > '9') return 0;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(digits, &end, 10);
  return errno == 0 && n > 0 && n <= INT32_MAX ? static_cast<int32_t>(n) : 0;
}

std::vector<std::string> entriesOf(int dirFd) {
  std::vector<std::string> names;
  int scanFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  DIR* d = scanFd >= 0 ? ::fdopendir(scanFd) : nullptr;
  if (d == nullptr) {
    if (scanFd >= 0) ::close(scanFd);
    return names;
  }
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Regular files and their kilobytes below a data track, links not followed.
void countTree(int dirFd, int depth, SessionCounts& counts, int64_t& kb) {
  if (depth > 256) return;
  for (const std::string& name : entriesOf(dirFd)) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      ++counts.files;
      kb += kilobytes(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      Fd sub(BeneathDir::openBelow(dirFd, {name}, false));
      if (sub.valid()) countTree(sub.get(), depth + 1, counts, kb);
    }
  }
}

}  // namespace

Session::Session(std::shared_ptr<Store> store, Requester* owner, const std::string& id, const std::string& dir)
    : store_(std::move(store)),
      owner_(owner),
      ownerNumber_(owner != nullptr ? owner->requestNumber() : -1),
      id_(id),
      dir_(dir),
      anonymous_(Store::isAnonymousSession(id)) {
  stripTrailingSlashes(dir_);
  if (!exists(dir_)) {
    createParentDirectories((dir_ + "/").c_str());
    dirHandle_ = BeneathDir(dir_);
    // Zeros rather than an empty file: a session whose server stops before it
    // ends must still read as a valid session, and as an open one.
    try {
      if (!dirHandle_.valid()) throw new Exception("%s", dir_.c_str());
      writeInfo(true);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      // A directory without an info file would block the name for good.
      dirHandle_ = BeneathDir();
      Store::removeTree(dir_, false);
      throw new Exception("internal error: Cannot create infofile.");
    }
  } else {
    dirHandle_ = BeneathDir(dir_);
    if (!dirHandle_.valid()) throw new Exception("internal error: Cannot read sessionInfo.");
    SessionCounts counts = readInfo(dir_);
    files_ = counts.files;
    tracks_ = counts.tracks;
    sizeInKBytes_ = counts.sizeInKBytes;
    // A full disk must not keep a user from the session stored before: it opens,
    // only without the mark that would have it recounted after a crash.
    try {
      writeInfo(true);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().writef(Log::kError, "%s", owned->text());
    }
  }
}

Session::~Session() {
  if (converter_) closeAudioTrack();
  closeOpenFile(-1, 0);
  try {
    writeInfo(false);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().writef(Log::kError, "%s", owned->text());
  }
  store_->unregister(this);
  if (store_->removeSessions()) {
    try {
      store_->removeSession(id_.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().writef(Log::kError, "%s", owned->text());
    }
  }
}

// ---- Data tracks.

std::string Session::trackLeaf() const {
  return currentTrack_.size() > dir_.size() + 1 ? currentTrack_.substr(dir_.size() + 1) : std::string();
}

Fd Session::dataTrack() {
  // A track that is a link (linkTrack of a server directory) stays read-only: it
  // names an existing directory, so it is the data track, and it is refused.
  std::string leaf = trackLeaf();
  struct stat st;
  bool usable = false;
  if (!leaf.empty() && ::fstatat(dirHandle_.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      if (::fstatat(dirHandle_.fd(), leaf.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) linkOnTheWay();
    } else {
      usable = S_ISDIR(st.st_mode);
    }
  }
  if (!usable) {
    newTrack("dir");
    leaf = trackLeaf();
  }
  Fd track(dirHandle_.openDirectory({leaf}, true));
  if (!track.valid()) {
    if (errno == ELOOP) linkOnTheWay();
    throw new Exception("cannot open file");
  }
  return track;
}

Session::Place Session::placeInTrack(const char* name, bool createParents) {
  Fd track = dataTrack();
  std::vector<std::string> parts = BeneathDir::components(name);
  Place place;
  if (parts.empty()) {
    place.parent = std::move(track);
    return place;
  }
  place.leaf = parts.back();
  parts.pop_back();
  place.parent = BeneathDir::openBelow(track.get(), parts, createParents);
  if (!place.parent.valid()) {
    if (errno == ELOOP) linkOnTheWay();
    return place;
  }
  if (isLink(place.parent.get(), place.leaf)) linkOnTheWay();
  return place;
}

std::string Session::pathInTrack(const char* name) const {
  std::string path = currentTrack_ + "/" + name;
  stripTrailingSlashes(path);
  return path;
}

void Session::closeOpenFile(int32_t mode, int64_t time) {
  if (!openFile_.valid()) return;
  if (mode >= 0) {
    // Only permission bits: set-id bits on an uploaded file would be handed to
    // whoever can reach the spool directory.
    ::fchmod(openFile_.get(), static_cast<mode_t>(mode) & 0777);
    setTimes(openFile_.get(), time);
  }
  openFile_.reset();
  openParent_.reset();
}

void Session::discardOpenFile() {
  if (!openFile_.valid()) return;
  openFile_.reset();
  if (openParent_.valid()) ::unlinkat(openParent_.get(), openLeaf_.c_str(), 0);
  openParent_.reset();
  --files_;
  sizeInKBytes_ -= openFileKB_;
  store_->release(openFileKB_);
  openFileKB_ = 0;
}

void Session::putFileStart(const char* name) {
  closeOpenFile(-1, 0);
  checkName(name);
  Place place = placeInTrack(name, true);
  currentFile_ = pathInTrack(name);
  if (place.leaf.empty() || !place.parent.valid()) throw new Exception("cannot open file");
  BeneathDir::removeTree(place.parent.get(), place.leaf.c_str());
  // O_EXCL: whatever appears at the name after the removal is not written through.
  openFile_.reset(::openat(place.parent.get(), place.leaf.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!openFile_.valid()) {
    theLog().write(Log::kRequest, "Session::putFileStart: fopen");
    throw new Exception("cannot open file");
  }
  openParent_ = std::move(place.parent);
  openLeaf_ = place.leaf;
  openFileKB_ = 0;
  ++files_;
}

void Session::putFileContinue(const char* data, int32_t length) {
  if (!openFile_.valid()) {
    theLog().write(Log::kRequest, "Session::putFileContinue: no open file");
    throw new Exception("no open file");
  }
  int32_t before = sizeInKBytes_;
  try {
    copy(data, openFile_.get(), length);
  } catch (Exception*) {
    openFileKB_ += sizeInKBytes_ - before;
    discardOpenFile();
    throw;
  }
  openFileKB_ += sizeInKBytes_ - before;
}

void Session::putFileData(FILE* input, int32_t length) {
  if (!openFile_.valid()) {
    skip(input, length);
    throw new Exception("no open file");
  }
  int32_t before = sizeInKBytes_;
  try {
    copy2(input, openFile_.get(), length);
  } catch (Exception*) {
    openFileKB_ += sizeInKBytes_ - before;
    discardOpenFile();
    throw;
  }
  openFileKB_ += sizeInKBytes_ - before;
}

void Session::putFileEnd(int32_t mode, int64_t time) { closeOpenFile(mode, time); }

void Session::putFile(const char* name, FILE* input, int32_t length, int32_t mode, int64_t time) {
  try {
    putFileStart(name);
  } catch (Exception*) {
    skip(input, length);
    throw;
  }
  try {
    putFileData(input, length);
  } catch (Exception*) {
    putFileEnd(mode, time);
    throw;
  }
  putFileEnd(mode, time);
}

void Session::mkdir(const char* name, int64_t time) {
  checkName(name);
  Fd track = dataTrack();
  Fd dir(BeneathDir::openBelow(track.get(), BeneathDir::components(name), true));
  if (!dir.valid()) {
    if (errno == ELOOP) linkOnTheWay();
    return;
  }
  setTimes(dir.get(), time);
}

void Session::remove(const char* name) {
  checkName(name);
  Place place = placeInTrack(name, true);
  if (!place.parent.valid()) return;
  if (place.leaf.empty()) {
    // The whole track: the next file starts a new one.
    place.parent.reset();
    BeneathDir::removeTree(dirHandle_.fd(), trackLeaf().c_str());
    return;
  }
  BeneathDir::removeTree(place.parent.get(), place.leaf.c_str());
}

void Session::linkFile(const char* serverPath, const char* name) {
  checkName(name);
  Place place = placeInTrack(name, true);
  std::string path = pathInTrack(name);
  if (place.leaf.empty() || !place.parent.valid() ||
      ::symlinkat(serverPath, place.parent.get(), place.leaf.c_str()) != 0) {
    theLog().writef(Log::kRequest, "Session::linkFile: symlink %s: %s", path.c_str(), errnoText(errno).c_str());
    throw new Exception("cannot link file");
  }
  ++links_;
}

// ---- Tracks.

std::unique_ptr<AudioToWAV> Session::makeConverter(const char* type) const {
  const StoreSettings& settings = store_->settings();
  if (strcasecmp(type, "wav") == 0) return std::make_unique<WAVToWAV>(settings.toolPath("sox").c_str());
  if (strcasecmp(type, "mp3") == 0) return std::make_unique<MP3ToWAV>(settings.toolPath("mpg123").c_str());
  return std::make_unique<OggToWAV>(settings.toolPath("ogg123").c_str(), settings.toolPath("sox").c_str());
}

int32_t Session::highestTrackNumber() const {
  int32_t highest = 0;
  for (const std::string& name : entriesOf(dirHandle_.fd())) highest = std::max(highest, trackNumber(name.c_str()));
  return highest;
}

int32_t Session::newTrack(const char* type, std::unique_ptr<AudioToWAV> converter, bool withConverter) {
  if (converter_) closeAudioTrack();
  const char* extension = "";
  bool audio = false;
  if (strcasecmp(type, "image") == 0 || strcasecmp(type, "iso") == 0) {
    extension = ".iso";
  } else if (strcasecmp(type, "wav") == 0 || strcasecmp(type, "mp3") == 0 || strcasecmp(type, "ogg") == 0) {
    extension = ".wav";
    audio = true;
  }
  // The directory has the last word on the number: counters read after a crash,
  // or a track nobody counted, must never make a new track continue an old one.
  int32_t number = std::max(tracks_, highestTrackNumber());
  if (number == INT32_MAX) throw new Exception("cannot store track");
  ++number;
  char name[32];
  std::snprintf(name, sizeof name, "track%03d%s", number, extension);
  // A file track is made here, new: whatever stands at its name is never appended
  // to. A link track (linkTrack) and a data track's directory are made by their
  // first use, which cannot take over an existing entry either.
  if (*extension != '\0' && withConverter) {
    Fd made(::openat(dirHandle_.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!made.valid()) {
      theLog().writef(Log::kRequest, "Session::newTrack: %s/%s: %s", dir_.c_str(), name, errnoText(errno).c_str());
      throw new Exception("cannot store track");
    }
  }
  if (audio && !converter && withConverter) converter = makeConverter(type);
  if (audio) converter_ = std::move(converter);

  tracks_ = number;
  currentTrack_ = dir_ + "/" + name;
  trackNo_ = tracks_;
  return tracks_;
}

void Session::dropConverterOutput() {
  try {
    const char* block;
    while (converter_->read(&block) > 0) {
    }
  } catch (Exception* e) {
    // The track is dropped already; the converter's own end is all that is left.
    std::unique_ptr<Exception> owned(e);
  }
}

void Session::putTrackData(FILE* input, int32_t length) {
  // The track may be a link to a server file (linkTrack): never write through it.
  Fd file;
  std::string leaf = trackLeaf();
  if (!leaf.empty()) {
    file.reset(::openat(dirHandle_.fd(), leaf.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!file.valid()) {
    skip(input, length);
    throw new Exception("cannot store track");
  }
  if (converter_) {
    converter_->setInput(input);
    converter_->addInput(length);
    try {
      const char* block;
      for (int32_t n; (n = converter_->read(&block)) > 0;) copy(block, file.get(), n);
    } catch (Exception*) {
      dropConverterOutput();
      throw;
    }
  } else {
    copy2(input, file.get(), length);
  }
}

void Session::closeAudioTrack() {
  theLog().trace("audioToWAV", "Session::closeAudioTrack()");
  if (!converter_) {
    theLog().write(Log::kError, "Session::closeAudioTrack(): audioToWAV == NULL");
    return;
  }
  converter_->finishInput();
  std::string leaf = trackLeaf();
  Fd file(leaf.empty() ? -1 : ::openat(dirHandle_.fd(), leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.valid()) {
    ::lseek(file.get(), 0, SEEK_END);
    try {
      const char* block;
      for (int32_t n; (n = converter_->read(&block)) > 0;) copy(block, file.get(), n);
    } catch (Exception* e) {
      // The track keeps what was stored; the header below makes it a valid WAV.
      std::unique_ptr<Exception> owned(e);
      theLog().writef(Log::kRequest, "Session::closeAudioTrack: %s", owned->text());
    }
    try {
      converter_->writeHeader(file.get());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().writef(Log::kError, "Session::closeAudioTrack: %s", owned->text());
    }
  } else {
    theLog().writef(Log::kError, "Session::closeAudioTrack: cannot open %s", currentTrack_.c_str());
  }
  converter_.reset();
  theLog().trace("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::linkTrack(const char* serverPath, const char* type) {
  bool wav = strcasecmp(type, "wav") == 0;
  bool cdAudio = wav && AudioHeaders::inspectWAV(serverPath).isCDAudio();
  if (strcasecmp(type, "mp3") != 0 && strcasecmp(type, "ogg") != 0 && (!wav || cdAudio)) {
    newTrack(type, nullptr, false);
    if (::symlinkat(serverPath, dirHandle_.fd(), trackLeaf().c_str()) != 0) {
      throw new Exception("Cannot open track %s on the server", serverPath);
    }
    return;
  }
  FILE* in = std::fopen(serverPath, "rbe");
  if (in == nullptr) throw new Exception("Cannot open track %s on the server", serverPath);
  std::unique_ptr<FILE, int (*)(FILE*)> owned(in, std::fclose);
  struct stat st;
  if (::fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX) {
    throw new Exception("Cannot open track %s on the server", serverPath);
  }
  newTrack(type);
  try {
    putTrackData(in, static_cast<int32_t>(st.st_size));
  } catch (Exception*) {
    if (converter_) converter_->setInput(nullptr);
    throw;
  }
  // The file closes here; the converter must not read it later.
  if (converter_) converter_->setInput(nullptr);
}

const char* Session::firstTrack() {
  if (converter_) closeAudioTrack();
  trackNo_ = 0;
  return nextTrack();
}

const char* Session::nextTrack() {
  DIR* d = ::opendir(dir_.c_str());
  if (d == nullptr) return nullptr;
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (trackNumber(e->d_name) == static_cast<int64_t>(trackNo_) + 1) {
      found = dir_ + "/" + e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty() || !exists(found)) return nullptr;
  currentTrack_ = found;
  ++trackNo_;
  return currentTrack_.c_str();
}

// ---- Storing bytes.

void Session::copy(const char* data, int fd, int32_t length) {
  if (length <= 0) return;
  int64_t kb = kilobytes(length);
  if (sessionLimitKB(*store_) < sizeInKBytes_ + kb) {
    throw new Exception("session to big");
  }
  if (fd < 0) throw new Exception("Session::copy: fd == -1");
  sizeInKBytes_ += static_cast<int32_t>(kb);
  store_->write(fd, data, length, roomFor(anonymous_));
}

void Session::copy2(FILE* input, int fd, int32_t length) {
  if (length <= 0) return;
  if (sessionLimitKB(*store_) < sizeInKBytes_ + kilobytes(length)) {
    skip(input, length);
    throw new Exception("session to big");
  }
  if (fd < 0) {
    skip(input, length);
    throw new Exception("Session::copy2: fd == -1");
  }
  if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkSize);
  int32_t remaining = length;
  try {
    while (remaining > 0) {
      size_t want = static_cast<size_t>(remaining < kChunkSize ? remaining : kChunkSize);
      size_t got = std::fread(chunk_.get(), 1, want, input);
      if (got == 0) throw new Exception("unexpected end of inStream");
      remaining -= static_cast<int32_t>(got);
      sizeInKBytes_ += static_cast<int32_t>(kilobytes(static_cast<int64_t>(got)));
      store_->write(fd, chunk_.get(), static_cast<int32_t>(got), roomFor(anonymous_));
    }
  } catch (Exception*) {
    skip(input, remaining);
    throw;
  }
}

// ---- Info file.

void Session::writeInfo(bool open) {
  char text[128];
  int length = std::snprintf(text, sizeof text, "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n%s", sizeInKBytes_, files_,
                             tracks_, open ? "open=1\n" : "");
  int dirFd = dirHandle_.fd();
  ::unlinkat(dirFd, kInfoTemp, 0);
  Fd fd(::openat(dirFd, kInfoTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  bool ok = fd.valid();
  for (int done = 0; ok && done < length;) {
    ssize_t n = ::write(fd.get(), text + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<int>(n);
  }
  ok = ok && ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  ok = ok && ::renameat(dirFd, kInfoTemp, dirFd, kInfoFile) == 0;
  if (!ok) {
    int err = errno;
    ::unlinkat(dirFd, kInfoTemp, 0);
    throw new Exception("cannot write %s/%s: %s", dir_.c_str(), kInfoFile, errnoText(err).c_str());
  }
}

SessionCounts Session::recount(const std::string& dir) {
  SessionCounts counts;
  BeneathDir session(dir);
  if (!session.valid()) return counts;
  int64_t kb = 0;
  for (const std::string& name : entriesOf(session.fd())) {
    int32_t number = trackNumber(name.c_str());
    if (number == 0) continue;
    counts.tracks = std::max(counts.tracks, number);
    struct stat st;
    if (::fstatat(session.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      kb += kilobytes(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      Fd track(session.openDirectory({name}, false));
      if (track.valid()) countTree(track.get(), 0, counts, kb);
    }
  }
  counts.sizeInKBytes = static_cast<int32_t>(std::min<int64_t>(kb, INT32_MAX));
  return counts;
}

SessionCounts Session::readInfo(const std::string& dir) {
  FILE* f = std::fopen((dir + "/" + kInfoFile).c_str(), "re");
  if (f == nullptr && errno != ENOENT) throw new Exception("internal error: Cannot read sessionInfo.");
  SessionCounts counts;
  // A file written whole ends with a line end and names at least one counter;
  // anything else was cut short or spoilt, and the directory tells the truth. So it
  // does for a session that was open when its server ended.
  bool damaged = f == nullptr;
  if (f != nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> owned(f, std::fclose);
    int last = EOF;
    for (int c; (c = std::fgetc(f)) != EOF;) last = c;
    std::rewind(f);
    bool known = false;
    ConfigLineReader reader(f);
    std::string key, value;
    while (reader.next(key, value)) {
      int32_t* counter = nullptr;
      if (strcasecmp(key.c_str(), kOpenKey) == 0) {
        if (value != "0") damaged = true;
        continue;
      }
      if (strcasecmp(key.c_str(), "sizeInKBytes") == 0) {
        counter = &counts.sizeInKBytes;
      } else if (strcasecmp(key.c_str(), "files") == 0) {
        counter = &counts.files;
      } else if (strcasecmp(key.c_str(), "tracks") == 0) {
        counter = &counts.tracks;
      }
      if (counter == nullptr) continue;
      known = true;
      if (!counterValue(value, counter)) damaged = true;
    }
    if (last != '\n' || !known) damaged = true;
  }
  if (damaged) {
    counts = recount(dir);
    theLog().writef(Log::kState, "session info of %s recounted: files=%d, tracks=%d, size_KB=%d", dir.c_str(),
                    counts.files, counts.tracks, counts.sizeInKBytes);
    return counts;
  }
  theLog().writef(Log::kRequest, "read previous session: files=%d, tracks=%d, size_KB=%d", counts.files, counts.tracks,
                  counts.sizeInKBytes);
  return counts;
}
