// Small helpers of the writer-protocol connection that need no connection object.
#include "server/ServerSupport.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "store/Store.h"

std::string formatDayTime(time_t when) {
  struct tm local = {};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

bool streamHasBufferedInput(FILE* stream) {
  // glibc keeps the unread part of its buffer between these two pointers.
  return stream->_IO_read_ptr < stream->_IO_read_end;
}

void removeStoredSession(const std::string& dirName) {
  std::shared_ptr<Store> store = Store::current();
  if (store) store->removeSession(dirName.c_str());
}

std::string randomAccountPassword() {
  unsigned char bytes[8];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw new Exception("Cannot make a password: %s", errnoText(errno).c_str());
    got += static_cast<size_t>(n);
  }
  std::string password;
  // 256 is not a multiple of 26: dropping the top values keeps every letter equally likely.
  for (unsigned char b : bytes) {
    while (b >= 234) {
      unsigned char again;
      while (::getrandom(&again, 1, 0) != 1) {
        if (errno != EINTR) throw new Exception("Cannot make a password: %s", errnoText(errno).c_str());
      }
      b = again;
    }
    password += static_cast<char>('A' + b % 26);
  }
  return password;
}

bool readableByEverybody(const char* path) {
  char real[PATH_MAX];
  if (::realpath(path, real) == nullptr) return false;
  struct stat st = {};
  if (::stat(real, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IROTH) == 0) return false;
  std::string dirs(real);
  for (size_t slash = dirs.rfind('/'); slash != std::string::npos && slash > 0; slash = dirs.rfind('/', slash - 1)) {
    std::string dir = dirs.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  if (::stat("/", &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  return true;
}
