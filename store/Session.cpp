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

#include "burn/Requester.h"
#include "config/ConfigLine.h"
#include "lang/AtomicFile.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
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

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Names reach the session already checked by the protocol; a name with a ".."
// component is refused here as well, because it is the one way out of the session.
void checkName(const char* name) {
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

void setTimes(const std::string& path, int64_t time, int fd) {
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(time);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (fd >= 0) {
    ::futimens(fd, times);
  } else {
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// Reads a decimal counter of the info file; damaged text counts as 0, and so does a
// negative value, which would let a session grow past its limit.
int32_t counterValue(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0 || v < 0) return 0;
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

Session::Session(std::shared_ptr<Store> store, Requester* owner, const std::string& id, const std::string& dir)
    : store_(std::move(store)),
      owner_(owner),
      ownerNumber_(owner != nullptr ? owner->requestNumber() : -1),
      id_(id),
      dir_(dir) {
  stripTrailingSlashes(dir_);
  if (!exists(dir_)) {
    createParentDirectories((dir_ + "/").c_str());
    Fd info(::open((dir_ + "/" + kInfoFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!info.valid()) throw new Exception("internal error: Cannot create infofile.");
  } else {
    SessionCounts counts = readInfo(dir_);
    files_ = counts.files;
    tracks_ = counts.tracks;
    sizeInKBytes_ = counts.sizeInKBytes;
    reopened_ = true;
  }
}

Session::~Session() {
  if (converter_) closeAudioTrack();
  closeOpenFile(-1, 0);
  try {
    writeInfo();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().writef(1, "%s", owned->text());
  }
  store_->unregister(this);
  if (store_->removeSessions()) {
    try {
      store_->removeSession(id_.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().writef(1, "%s", owned->text());
    }
  }
}

// ---- Data tracks.

void Session::ensureDataTrack() {
  if (currentTrack_.empty() || !isDirectory(currentTrack_)) newTrack("dir");
}

void Session::checkLinks(const char* name) const {
  if ((links_ <= 0 && !reopened_) || !isDirectory(currentTrack_)) return;
  std::string path = currentTrack_;
  const char* p = name;
  while (*p != '\0') {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    path.append("/").append(p, static_cast<size_t>(end - p));
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;  // nothing further down exists yet
    if (S_ISLNK(st.st_mode)) throw new Exception("file name contains link");
    p = end;
  }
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
    setTimes(currentFile_, time, openFile_.get());
  }
  openFile_.reset();
}

void Session::putFileStart(const char* name) {
  closeOpenFile(-1, 0);
  checkName(name);
  ensureDataTrack();
  checkLinks(name);
  currentFile_ = pathInTrack(name);
  if (currentFile_ == currentTrack_) throw new Exception("cannot open file");
  createParentDirectories(currentFile_.c_str());
  Store::removeTree(currentFile_, false);
  openFile_.reset(::open(currentFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!openFile_.valid()) {
    theLog().write(3, "Session::putFileStart: fopen");
    throw new Exception("cannot open file");
  }
  ++files_;
}

void Session::putFileContinue(const char* data, int32_t length) {
  if (!openFile_.valid()) {
    theLog().write(3, "Session::putFileContinue: no open file");
    throw new Exception("no open file");
  }
  copy(data, openFile_.get(), length);
}

void Session::putFileData(FILE* input, int32_t length) {
  if (!openFile_.valid()) {
    skip(input, length);
    throw new Exception("no open file");
  }
  copy2(input, openFile_.get(), length);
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
  ensureDataTrack();
  checkLinks(name);
  std::string path = pathInTrack(name);
  createParentDirectories((path + "/").c_str());
  setTimes(path, time, -1);
}

void Session::remove(const char* name) {
  checkName(name);
  ensureDataTrack();
  checkLinks(name);
  std::string path = pathInTrack(name);
  createParentDirectories(path.c_str());
  Store::removeTree(path, false);
}

void Session::linkFile(const char* serverPath, const char* name) {
  checkName(name);
  ensureDataTrack();
  checkLinks(name);
  std::string path = pathInTrack(name);
  createParentDirectories(path.c_str());
  if (::symlink(serverPath, path.c_str()) != 0) {
    theLog().writef(3, "Session::linkFile: symlink %s: %s", path.c_str(), errnoText(errno).c_str());
    throw new Exception("cannot link file");
  }
  ++links_;
}

// ---- Tracks.

std::unique_ptr<AudioToWAV> Session::makeConverter(const char* type) const {
  const StoreSettings& settings = store_->settings();
  if (strcasecmp(type, "wav") == 0) return std::make_unique<WAVToWAV>(settings.toolPath("sox").c_str());
  if (strcasecmp(type, "mp3") == 0) return std::make_unique<MP3ToWAV>(settings.toolPath("mpg123").c_str());
  return std::make_unique<OggToWAV>(settings.toolPath("ogg123").c_str());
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
  if (audio && !converter && withConverter) converter = makeConverter(type);
  if (audio) converter_ = std::move(converter);

  ++tracks_;
  char name[32];
  std::snprintf(name, sizeof name, "track%03d%s", tracks_, extension);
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
    std::unique_ptr<Exception> owned(e);
  }
}

void Session::putTrackData(FILE* input, int32_t length) {
  // The track may be a link to a server file (linkTrack): never write through it.
  Fd file;
  if (!currentTrack_.empty()) {
    file.reset(::open(currentTrack_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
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
    theLog().write(1, "Session::closeAudioTrack(): audioToWAV == NULL");
    return;
  }
  converter_->finishInput();
  Fd file(::open(currentTrack_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.valid()) {
    ::lseek(file.get(), 0, SEEK_END);
    try {
      const char* block;
      for (int32_t n; (n = converter_->read(&block)) > 0;) copy(block, file.get(), n);
    } catch (Exception* e) {
      // The track keeps what was stored; the header below makes it a valid WAV.
      std::unique_ptr<Exception> owned(e);
      theLog().writef(3, "Session::closeAudioTrack: %s", owned->text());
    }
    try {
      converter_->writeHeader(file.get());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().writef(1, "Session::closeAudioTrack: %s", owned->text());
    }
  } else {
    theLog().writef(1, "Session::closeAudioTrack: cannot open %s", currentTrack_.c_str());
  }
  converter_.reset();
  theLog().trace("audioToWAV", "Session::closeAudioTrack() end");
}

void Session::linkTrack(const char* serverPath, const char* type) {
  bool wav = strcasecmp(type, "wav") == 0;
  bool cdAudio = wav && AudioHeaders::inspectWAV(serverPath).isCDAudio();
  if (strcasecmp(type, "mp3") != 0 && strcasecmp(type, "ogg") != 0 && (!wav || cdAudio)) {
    newTrack(type, nullptr, false);
    if (::symlink(serverPath, currentTrack_.c_str()) != 0) {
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
    if (std::strncmp(e->d_name, "track", 5) != 0) continue;
    const char* digits = e->d_name + 5;
    if (*digits < '0' || *digits > '9') continue;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(digits, &end, 10);
    if (errno == 0 && n == static_cast<long>(trackNo_) + 1) {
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
  store_->write(fd, data, length);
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
      store_->write(fd, chunk_.get(), static_cast<int32_t>(got));
    }
  } catch (Exception*) {
    skip(input, remaining);
    throw;
  }
}

// ---- Info file.

void Session::writeInfo() {
  char text[128];
  std::snprintf(text, sizeof text, "sizeInKBytes=%d\nfiles=%d\ntracks=%d\n", sizeInKBytes_, files_, tracks_);
  AtomicFile::write(dir_ + "/" + kInfoFile, text);
}

SessionCounts Session::readInfo(const std::string& dir) {
  FILE* f = std::fopen((dir + "/" + kInfoFile).c_str(), "re");
  if (f == nullptr) throw new Exception("internal error: Cannot read sessionInfo.");
  std::unique_ptr<FILE, int (*)(FILE*)> owned(f, std::fclose);
  SessionCounts counts;
  ConfigLineReader reader(f);
  std::string key, value;
  while (reader.next(key, value)) {
    if (strcasecmp(key.c_str(), "sizeInKBytes") == 0) {
      counts.sizeInKBytes = counterValue(value);
    } else if (strcasecmp(key.c_str(), "files") == 0) {
      counts.files = counterValue(value);
    } else if (strcasecmp(key.c_str(), "tracks") == 0) {
      counts.tracks = counterValue(value);
    }
  }
  theLog().writef(3, "read previous session: files=%d, tracks=%d, size_KB=%d", counts.files, counts.tracks,
                  counts.sizeInKBytes);
  return counts;
}
