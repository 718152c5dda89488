// BeneathDir: a directory below which relative paths are resolved one component at
// a time, never through a symbolic link and never above the directory.
//
// Whoever may write below the directory (a client that linked server files into its
// session, a local user who planted a link) must not be able to make a write, a
// creation or a deletion land elsewhere: every step opens the next component
// relative to the one before with O_NOFOLLOW, so a link met on the way, or swapped
// in between a check and the use, fails the operation with ELOOP instead of being
// followed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "Fd.h"

class BeneathDir {
 public:
  // The components of a relative path: empty ones (repeated "/") are dropped, "."
  // is dropped, ".." is kept (and refused by every operation with EACCES).
  static std::vector<std::string> components(const char* path);

  BeneathDir() = default;
  // Opens `path`, which must be a directory and not a link; valid() tells.
  explicit BeneathDir(const std::string& path);
  BeneathDir(BeneathDir&&) = default;
  BeneathDir& operator=(BeneathDir&&) = default;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // The directory reached from this one through `parts` (all of them), made with
  // mode 0700 where missing when `create` is set. An invalid Fd with errno set on
  // failure: ELOOP when a component is a symbolic link, ENOTDIR when it is something
  // else, EACCES for "..".
  Fd openDirectory(const std::vector<std::string>& parts, bool create) const {
    return openBelow(fd_.get(), parts, create);
  }
  // The same from the directory `dirFd`.
  static Fd openBelow(int dirFd, const std::vector<std::string>& parts, bool create);

  // Deletes `name` of the directory `dirFd` and everything below it, without
  // following links; `beforeEachStep` (when set) runs before every entry. Missing
  // entries are no error.
  static void removeTree(int dirFd, const char* name, const std::function<void()>& beforeEachStep = nullptr);

 private:
  Fd fd_;
};
