// InPlaceFile: reserve, overwrite, truncate and sync, or AtomicFile where it may.
#include "InPlaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "AtomicFile.h"
#include "Exception.h"
#include "Fd.h"
#include "FileUtil.h"

namespace InPlaceFile {

namespace {

[[noreturn]] void fail(const char* step, const std::string& path, int err) {
  throw new Exception("cannot %s %s: %s", step, path.c_str(), errnoText(err).c_str());
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool directoryWritable(const std::string& path) {
  return ::faccessat(AT_FDCWD, directoryOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void write(const std::string& path, std::string_view content, mode_t mode) {
  struct stat st;
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists || directoryWritable(path)) {
    AtomicFile::write(path, content, mode);
    return;
  }
  Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fail("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) fail("examine", path, errno);
  if (!S_ISREG(st.st_mode)) fail("rewrite", path, EINVAL);

  // The room for the new text first, beyond the old end without moving it: a full
  // disk fails here, while the old text is still whole. File systems that cannot
  // reserve are written as they are.
  off_t size = static_cast<off_t>(content.size());
  if (size > 0) {
    int r;
    do {
      r = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, size);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) fail("reserve room for", path, errno);
  }

  const char* p = content.data();
  size_t left = content.size();
  off_t at = 0;
  while (left > 0) {
    ssize_t n = ::pwrite(fd.get(), p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write", path, n < 0 ? errno : ENOSPC);
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  if (::ftruncate(fd.get(), size) != 0) fail("truncate", path, errno);
  if (mode != static_cast<mode_t>(-1) && (st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) {
    fail("set the mode of", path, errno);
  }
  if (::fsync(fd.get()) != 0) fail("flush", path, errno);
  if (::close(fd.release()) != 0) fail("close", path, errno);
}

}  // namespace InPlaceFile
