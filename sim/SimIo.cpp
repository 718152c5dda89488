// SimIo: positioned reads and writes, and a look at ISO 9660 volume descriptors.
#include "sim/SimIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SimIo {

bool writeAt(int fd, const void* buf, size_t n, int64_t offset) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return true;
}

void widenPipe(int fd) {
#ifdef F_SETPIPE_SZ
  (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
}

ssize_t readFull(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool readAt(int fd, void* buf, size_t n, int64_t offset) {
  char* p = static_cast<char*>(buf);
  std::memset(p, 0, n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool flipByte(int fd, int64_t offset) {
  unsigned char byte = 0;
  if (offset < 0 || ::pread(fd, &byte, 1, offset) != 1) return false;
  byte = static_cast<unsigned char>(~byte);
  return writeAt(fd, &byte, 1, offset);
}

int64_t isoVolumeBlocks(int fd, int64_t start) {
  unsigned char pvd[2048];
  if (!readAt(fd, pvd, sizeof pvd, (start + 16) * 2048)) return -1;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return -1;
  return static_cast<int64_t>(pvd[80]) | static_cast<int64_t>(pvd[81]) << 8 |
         static_cast<int64_t>(pvd[82]) << 16 | static_cast<int64_t>(pvd[83]) << 24;
}

bool copyVolumeDescriptors(int fd, int64_t from) {
  if (from <= 0) return true;
  unsigned char block[2048];
  for (int64_t i = 0; i < 64; ++i) {
    if (!readAt(fd, block, sizeof block, (from + 16 + i) * 2048)) return false;
    if (std::memcmp(block + 1, "CD001", 5) != 0) return i > 0;
    if (!writeAt(fd, block, sizeof block, (16 + i) * 2048)) return false;
    if (block[0] == 255) return true;
  }
  return true;
}

}  // namespace SimIo
