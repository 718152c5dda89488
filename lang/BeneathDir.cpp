// BeneathDir: component-wise, link-refusing path resolution below a directory.
#include "BeneathDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The directory `name` of `dirFd` itself, refusing a link or anything else.
int openChildDirectory(int dirFd, const char* name, int flags) {
  int fd = ::openat(dirFd, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno == ENOTDIR) {
    // O_DIRECTORY reports a link as "not a directory"; tell the two apart.
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  }
  return -1;
}

}  // namespace

std::vector<std::string> BeneathDir::components(const char* path) {
  std::vector<std::string> parts;
  const char* p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    const char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    if (end > p && !(end - p == 1 && *p == '.')) parts.emplace_back(p, static_cast<size_t>(end - p));
    p = end;
  }
  return parts;
}

BeneathDir::BeneathDir(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

Fd BeneathDir::openBelow(int dirFd, const std::vector<std::string>& parts, bool create) {
  Fd current(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return current;
  for (const std::string& part : parts) {
    if (part == "..") {
      errno = EACCES;
      return Fd();
    }
    if (create && ::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
    Fd next(openChildDirectory(current.get(), part.c_str(), O_RDONLY));
    if (!next.valid()) return next;
    current = std::move(next);
  }
  return current;
}

void BeneathDir::removeTree(int dirFd, const char* name, const std::function<void()>& beforeEachStep) {
  if (beforeEachStep) beforeEachStep();
  if (isDotOrDotDot(name) || std::strchr(name, '/') != nullptr) return;
  struct stat st;
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(dirFd, name, 0);
    return;
  }
  Fd dir(openChildDirectory(dirFd, name, O_RDONLY));
  if (!dir.valid()) {
    // Swapped for something else since the look: that is removed as it is now.
    if (errno == ELOOP || errno == ENOTDIR) ::unlinkat(dirFd, name, 0);
    return;
  }
  {
    // Names first, then deletion: removing entries while reading the directory
    // may make readdir skip some.
    std::vector<std::string> names;
    int scanFd = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    DIR* scan = scanFd >= 0 ? ::fdopendir(scanFd) : nullptr;
    if (scan == nullptr && scanFd >= 0) ::close(scanFd);
    if (scan != nullptr) {
      while (struct dirent* e = ::readdir(scan)) {
        if (!isDotOrDotDot(e->d_name)) names.emplace_back(e->d_name);
      }
      ::closedir(scan);
    }
    for (const std::string& entry : names) removeTree(dir.get(), entry.c_str(), beforeEachStep);
  }
  ::unlinkat(dirFd, name, AT_REMOVEDIR);
}
