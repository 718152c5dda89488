// AtomicFile: temporary file in the same directory, fsync, rename.
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Exception.h"
#include "Fd.h"
#include "FileUtil.h"

namespace AtomicFile {

namespace {

// Removes the temporary file unless the rename took it over.
class TempPath {
 public:
  explicit TempPath(std::string path) : path_(std::move(path)) {}
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  ~TempPath() {
    // An empty path means keep() was called, so nothing is deleted. Otherwise an Exception thrown
    // after the file's creation removes it here.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// The caller passes the error number in, because calls made while building the message may change
// errno.
[[noreturn]] void fail(const char* step, const std::string& path, int err) {
  throw new Exception("cannot %s %s: %s", step, path.c_str(), errnoText(err).c_str());
}

}  // namespace

void write(const std::string& path, std::string_view content, mode_t mode) {
  struct stat old;
  bool exists = ::stat(path.c_str(), &old) == 0;
  // The mask drops the file type bits, so 0100644 becomes 0644.
  if (mode == static_cast<mode_t>(-1)) mode = exists ? (old.st_mode & 07777) : 0600;

  std::string pattern = path + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) fail("create a temporary file for", path, errno);
  TempPath temp(name.data());

  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as a full disk instead of looping
    // forever.
    if (n <= 0) fail("write", path, n < 0 ? errno : ENOSPC);
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) fail("set the mode of", path, errno);
  if (exists && geteuid() == 0) {
    // Keep the owner of a file that root rewrites for somebody else.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) fail("set the owner of", path, errno);
  }
  // Flushing must come before the rename, or a crash could leave the final name on incomplete
  // data.
  if (::fsync(fd.get()) != 0) fail("flush", path, errno);
  if (::close(fd.release()) != 0) fail("close", path, errno);
  if (::rename(name.data(), path.c_str()) != 0) fail("rename over", path, errno);
  temp.keep();
}

}  // namespace AtomicFile
