// Helpers for paths, owners and standard C streams.
#include "FileUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

void createParentDirectories(const char* path) {
  if (path == nullptr) return;
  // Longer paths are handled whole rather than cut: a cut could create a directory
  // the caller never named.
  std::string text(path);
  for (size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1)) {
    std::string prefix = text.substr(0, slash);
    ::mkdir(prefix.c_str(), 0700);
  }
}

int giveRegularFile(int dirFd, const char* name, uid_t uid, gid_t gid) {
  // The inode examined is the one changed: a name swapped in between changes nothing.
  int fd = ::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISLNK(st.st_mode)) {
    err = ELOOP;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else if (st.st_nlink != 1) {
    err = EMLINK;
  } else if ((st.st_uid != uid || st.st_gid != gid) && ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH) != 0) {
    err = errno;
  }
  ::close(fd);
  return err;
}

void skipBytes(FILE* stream, int64_t count) {
  char piece[16384];
  while (count > 0) {
    size_t want = count < static_cast<int64_t>(sizeof piece) ? static_cast<size_t>(count) : sizeof piece;
    size_t got = std::fread(piece, 1, want, stream);
    if (got == 0) return;
    count -= static_cast<int64_t>(got);
  }
}

int waitReadable(FILE* stream, int32_t seconds) {
  struct pollfd p = {fileno(stream), POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, seconds < 0 ? -1 : seconds * 1000);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::string errnoText(int err) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  return std::string(strerror_r(err, buffer, sizeof buffer));
}
