// DiscReader: positioned reads that find the first block a drive cannot read.
#include "verify/DiscReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

DiscReader::DiscReader(Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    isFile_ = true;
    fileBlocks_ = (static_cast<int64_t>(st.st_size) + kBlockSize - 1) / kBlockSize;
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

int64_t DiscReader::read(int64_t lba, int64_t count, char* buf) {
  if (lba < 0 || count <= 0) return 0;
  int64_t readable = count;
  if (isFile_) readable = lba >= fileBlocks_ ? 0 : std::min(count, fileBlocks_ - lba);
  auto bad = unreadable_.lower_bound(lba);
  if (bad != unreadable_.end() && *bad < lba + readable) readable = *bad - lba;
  if (readable <= 0) return 0;
  int64_t got = readDirect(lba, readable, buf);
  if (got == readable || got < 0) return got < 0 ? 0 : got;
  // A drive fails the whole request for one bad block: ask block by block from the
  // failed part on, so that the first unreadable block itself is found.
  for (int64_t b = got; b < readable; ++b)
    if (readDirect(lba + b, 1, buf + b * kBlockSize) != 1) return b;
  return readable;
}

int64_t DiscReader::readDirect(int64_t lba, int64_t count, char* buf) {
  const size_t kPiece = 256 * kBlockSize;
  size_t want = static_cast<size_t>(count * kBlockSize);
  size_t got = 0;
  while (got < want) {
    if (got % kPiece == 0) {
      if (interrupt_) interrupt_();
      if (readHook_) readHook_(static_cast<int64_t>(std::min(kPiece, want - got)));
    }
    size_t piece = std::min(kPiece - got % kPiece, want - got);
    ssize_t n = ::pread(fd_.get(), buf + got, piece, lba * kBlockSize + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // The last block of a file may be short; it reads as if padded with zeros.
  if (isFile_ && got < want && lba + count == fileBlocks_ && got > want - kBlockSize) {
    std::memset(buf + got, 0, want - got);
    got = want;
  }
  return static_cast<int64_t>(got) / kBlockSize;
}
