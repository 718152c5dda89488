// SmallFileSystem: a tmpfs of a few megabytes mounted over a test's directory, so
// that a disk really fills up; unmounted when the test ends.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

class SmallFileSystem {
 public:
  // Mounts a tmpfs of `megabytes` over `dir`, which it hides while mounted. Where the
  // machine allows no mount, mounted() is false and why() says why.
  SmallFileSystem(const std::string& dir, int megabytes) : dir_(dir) {
    std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
    if (::mount("trvtest", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  // Lazily, so that a process that still has a file open there does not keep it.
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Bytes that may still be written there.
  int64_t freeBytes() const {
    struct statvfs fs;
    if (::statvfs(dir_.c_str(), &fs) != 0) return -1;
    return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};
