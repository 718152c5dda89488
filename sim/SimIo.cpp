// SimIo: positioned reads and writes, and a look at ISO 9660 volume descriptors.
#include "sim/SimIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace SimIo {

// Moves bytes between descriptors and medium files, and finds and copies the ISO 9660 volume
// descriptors in them. Partial transfers are continued until the count is reached or the input
// ends, and calls interrupted by a signal are repeated. moveAt() lets the kernel copy as far as it
// can and finishes through a buffer with writeAt(). The descriptor functions rely on readAt() to
// fill the part past the end of the file with zeros, so that a short file fails their signature
// check.
bool writeAt(int fd, const void* buf, size_t n, int64_t offset) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0 && errno == EINTR) continue;
    // A write that accepts nothing counts as an error, as repeating it could loop for ever.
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

namespace {

// Errors by which the kernel says it cannot move these descriptors' bytes itself.
bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EXDEV || error == EOPNOTSUPP || error == EBADF;
}

}  // namespace

ssize_t moveAt(int in, int64_t* inOffset, int out, int64_t outOffset, size_t n) {
  struct stat st = {};
  bool pipe = ::fstat(in, &st) == 0 && S_ISFIFO(st.st_mode);
  size_t moved = 0;
  bool direct = true;
  while (direct && moved < n) {
    loff_t to = outOffset + static_cast<int64_t>(moved);
    // The kernel advances this copy; *inOffset moves on below by the count it reports. A null
    // offset reads from the descriptor's own position, as a pipe requires.
    loff_t from = inOffset != nullptr ? *inOffset : 0;
    loff_t* fromp = inOffset != nullptr ? &from : nullptr;
    ssize_t r = pipe ? ::splice(in, fromp, out, &to, n - moved, SPLICE_F_MOVE)
                     : ::copy_file_range(in, fromp, out, &to, n - moved, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && unsupported(errno)) {
      // Bytes already moved stay counted, and the buffered loop below carries on behind them.
      direct = false;
    } else if (r < 0) {
      return -1;
    } else if (r == 0) {
      return static_cast<ssize_t>(moved);
    } else {
      moved += static_cast<size_t>(r);
      if (inOffset != nullptr) *inOffset += r;
    }
  }
  // When the kernel has moved everything the buffer is empty and the loop does not run.
  std::vector<char> buf(std::min<size_t>(n - moved, 1 << 20));
  while (moved < n) {
    size_t want = std::min(buf.size(), n - moved);
    ssize_t r = inOffset != nullptr ? ::pread(in, buf.data(), want, *inOffset) : ::read(in, buf.data(), want);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    if (!writeAt(out, buf.data(), static_cast<size_t>(r), outOffset + static_cast<int64_t>(moved))) return -1;
    moved += static_cast<size_t>(r);
    if (inOffset != nullptr) *inOffset += r;
  }
  return static_cast<ssize_t>(moved);
}

bool readAt(int fd, void* buf, size_t n, int64_t offset) {
  char* p = static_cast<char*>(buf);
  // Cleared first, so that whatever lies past the end of the file reads as zeros.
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
  // The descriptors begin 16 blocks into a session: for a start at block 0 that is byte 32768.
  if (!readAt(fd, pvd, sizeof pvd, (start + 16) * 2048)) return -1;
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return -1;
  // Assembled from the lowest byte up, whatever the machine's byte order: bytes 0, 1, 0, 0 give
  // 256 blocks.
  return static_cast<int64_t>(pvd[80]) | static_cast<int64_t>(pvd[81]) << 8 |
         static_cast<int64_t>(pvd[82]) << 16 | static_cast<int64_t>(pvd[83]) << 24;
}

bool copyVolumeDescriptors(int fd, int64_t from) {
  // The descriptors of a session at block 0 are already in place.
  if (from <= 0) return true;
  unsigned char block[2048];
  for (int64_t i = 0; i < 64; ++i) {
    if (!readAt(fd, block, sizeof block, (from + 16 + i) * 2048)) return false;
    // A block without the signature ends the set; it is an error when not even one descriptor came
    // before it.
    if (std::memcmp(block + 1, "CD001", 5) != 0) return i > 0;
    if (!writeAt(fd, block, sizeof block, (16 + i) * 2048)) return false;
    // The terminator itself has been copied by now. Without one, the loop's limit ends the copy
    // after 64 blocks.
    if (block[0] == 255) return true;
  }
  return true;
}

}  // namespace SimIo
