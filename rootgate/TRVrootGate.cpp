// TRVrootGate: the only part of the server that acts with root rights on devices.
//
// Installed set-user-id root, so it trusts nothing it is given. It lists the IDE CD
// drives the kernel knows of and hands one CD/DVD drive's device node to the server's
// user; every other request is refused with a message and a non-zero status.
//
//   TRVrootGate -listIDEDevices
//   TRVrootGate -prepareDevice dev=<node below /dev> uid=<the caller's user id>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rootgate/CdDrive.h"

namespace {

int refuse(const char* format, const std::string& what) {
  char text[8192];
  std::snprintf(text, sizeof text, format, what.c_str());
  std::fprintf(stderr, "TRVrootGate: %s\n", text);
  return 1;
}

// A descriptor closed on every return path; the program is too small for more.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string firstLine(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return "";
  char buf[256];
  std::string line;
  if (std::fgets(buf, sizeof buf, f) != nullptr) line = buf;
  std::fclose(f);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// Old kernels name the CD driver "ide-cdrom" in /proc; the server knows it as "ide-cd".
int listIDEDevices() {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string dir = std::string("/proc/ide/hd") + letter;
    std::string media = firstLine(dir + "/media");
    if (media.empty()) continue;
    std::string driver = firstLine(dir + "/driver");
    driver = driver.substr(0, driver.find(' '));
    if (driver.rfind("ide-cd", 0) == 0) driver = "ide-cd";
    if (driver.empty()) driver = "unknown";
    std::printf("/dev/hd%c %s %s\n", letter, media.c_str(), driver.c_str());
  }
  return 0;
}

bool parseUid(const char* text, uid_t* uid) {
  size_t len = std::strlen(text);
  if (len == 0 || len > 10) return false;
  unsigned long long value = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  // (uid_t)-1 means "leave unchanged" to chown, so it is no user.
  if (value >= 0xFFFFFFFFull) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

// Splits "/dev/a/b" into its components, refusing anything that could leave /dev
// or name the same node twice ways: empty, "." and ".." components.
bool splitDevicePath(const std::string& path, std::vector<std::string>* parts) {
  if (path.size() >= 4096 || path.rfind("/dev/", 0) != 0) return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    parts->push_back(part);
    start = end + 1;
  }
  return parts->size() >= 2;
}

int prepareDevice(const char* devArg, const char* uidArg) {
  if (std::strncmp(devArg, "dev=", 4) != 0) return refuse("expected dev=<device>, got \"%s\"", devArg);
  if (std::strncmp(uidArg, "uid=", 4) != 0) return refuse("expected uid=<user id>, got \"%s\"", uidArg);
  std::string path = devArg + 4;
  uid_t uid;
  if (!parseUid(uidArg + 4, &uid)) return refuse("invalid user id \"%s\"", uidArg + 4);
  if (getpwuid(uid) == nullptr) return refuse("no account has the user id %s", uidArg + 4);
  // Only root may hand a drive to somebody else; a user may only take it for himself.
  if (getuid() != 0 && uid != getuid()) return refuse("user id %s is not the caller's", uidArg + 4);

  std::vector<std::string> parts;
  if (!splitDevicePath(path, &parts)) return refuse("%s is not a device path below /dev", path);

  // Walk the path one component at a time without following any link, so that no
  // symbolic link anywhere along it can lead the change outside /dev.
  OwnedFd dir(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return refuse("cannot open / (%s)", std::strerror(errno));
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return refuse("%s: a directory on the way is missing or a link", path);
    dir.reset(next);
  }
  struct stat before;
  if (fstatat(dir.get(), parts.back().c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
    return refuse("%s does not exist", path);
  if (!S_ISCHR(before.st_mode) && !S_ISBLK(before.st_mode))
    return refuse("%s is not a device node", path);
  if (!CdDrive::mayBeCdDrive(before)) return refuse("%s is not a CD/DVD drive", path);
  OwnedFd node(openat(dir.get(), parts.back().c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (node.get() < 0) return refuse("cannot open %s", path + " (" + std::strerror(errno) + ")");
  struct stat st;
  if (fstat(node.get(), &st) != 0 || st.st_ino != before.st_ino || st.st_dev != before.st_dev ||
      st.st_rdev != before.st_rdev)
    return refuse("%s changed while it was opened", path);
  if (!CdDrive::isCdDrive(node.get(), st)) return refuse("%s is not a CD/DVD drive", path);
  if (fchown(node.get(), uid, static_cast<gid_t>(-1)) != 0)
    return refuse("cannot change the owner of %s", path + " (" + std::strerror(errno) + ")");
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: TRVrootGate -listIDEDevices\n"
               "       TRVrootGate -prepareDevice dev=<device> uid=<user id>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-listIDEDevices") == 0) return listIDEDevices();
  if (argc == 4 && std::strcmp(argv[1], "-prepareDevice") == 0) return prepareDevice(argv[2], argv[3]);
  return usage();
}
