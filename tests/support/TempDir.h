// TempDir: a temporary directory that a test owns and that goes with all it holds.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

class TempDir {
 public:
  // Makes `prefix` followed by six random characters. mkdtemp gives the directory
  // mode 0700; 0755 lets a server or helper running as another account reach it.
  explicit TempDir(const std::string& prefix = "/tmp/trv-test-", mode_t mode = 0700) : path_(prefix + "XXXXXX") {
    if (::mkdtemp(path_.data()) == nullptr)
      throw std::runtime_error("cannot make " + path_ + ": " + std::strerror(errno));
    if (mode != 0700) ::chmod(path_.c_str(), mode);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // A destructor must not throw; what cannot be removed stays behind in /tmp.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
