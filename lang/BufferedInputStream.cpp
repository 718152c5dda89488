// BufferedInputStream: buffered reads with mark and reset.
#include "BufferedInputStream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Serves bytes from a buffer that fill() reloads from the descriptor once it is used up. Unread
// bytes lie between pos_ and limit_, and an active mark keeps earlier ones in place so that
// reset() can return to them. Every read of the descriptor first asks allowance() for room and
// then reports to consumed(), which is how the deadline and byte budget apply to both read
// methods.
BufferedInputStream::BufferedInputStream(int fd, int32_t bufferSize)
    : fd_(fd), data_(static_cast<size_t>(bufferSize > 0 ? bufferSize : 4096)) {}

bool BufferedInputStream::fill() {
  // With a mark limit of 10, the mark survives a refill after 10 bytes read but not after 11.
  bool markValid = markPos_ >= 0 && pos_ - markPos_ <= markLimit_;
  if (!markValid) {
    // Callers refill only when all buffered bytes are consumed, so emptying the buffer loses
    // nothing unread.
    limit_ = pos_ = 0;
    markPos_ = -1;
  } else if (markPos_ > 0) {
    std::memmove(data_.data(), data_.data() + markPos_, static_cast<size_t>(limit_ - markPos_));
    limit_ -= markPos_;
    pos_ -= markPos_;
    markPos_ = 0;
  }
  if (limit_ >= static_cast<int32_t>(data_.size())) {
    // A valid mark fills the whole buffer: keep reading, the mark is lost.
    limit_ = pos_ = 0;
    markPos_ = -1;
  }
  for (;;) {
    size_t room = allowance(data_.size() - static_cast<size_t>(limit_));
    if (room == 0) return false;
    ssize_t n = ::read(fd_, data_.data() + limit_, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    consumed(n);
    limit_ += static_cast<int32_t>(n);
    return true;
  }
}

void BufferedInputStream::setLimits(std::chrono::steady_clock::time_point deadline, int64_t maxBytes) {
  limited_ = true;
  deadline_ = deadline;
  budget_ = maxBytes > 0 ? maxBytes : 0;
}

size_t BufferedInputStream::allowance(size_t wanted) {
  if (!limited_) return wanted;
  if (budget_ <= 0) return 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    struct pollfd p = {fd_, POLLIN, 0};
    // Waits at most a minute at a time and then recomputes the rest: with 90 seconds left, it
    // polls for 60000 ms, then about 30000.
    int r = ::poll(&p, 1, static_cast<int>(left.count() > 60000 ? 60000 : left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return 0;
    if (r > 0) break;
  }
  return wanted < static_cast<size_t>(budget_) ? wanted : static_cast<size_t>(budget_);
}

void BufferedInputStream::consumed(ssize_t n) {
  // End of input and errors, 0 and -1, leave the budget unchanged.
  if (limited_ && n > 0) budget_ -= n;
}

int BufferedInputStream::read() {
  if (pos_ >= limit_ && !fill()) return -1;
  return data_[static_cast<size_t>(pos_++)];
}

int64_t BufferedInputStream::read(char* out, int64_t count) {
  if (count <= 0) return 0;
  int32_t buffered = limit_ - pos_;
  if (buffered > 0) {
    int64_t n = count < buffered ? count : buffered;
    std::memcpy(out, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<int32_t>(n);
    return n;
  }
  // After a successful fill the nested call finds buffered bytes, so it goes no deeper. Without a
  // mark, the loop below reads straight into the caller's memory and skips the buffer.
  if (markPos_ >= 0) {
    // A mark needs the bytes in the buffer.
    if (!fill()) return 0;
    return read(out, count);
  }
  for (;;) {
    size_t room = allowance(static_cast<size_t>(count));
    if (room == 0) return 0;
    ssize_t n = ::read(fd_, out, room);
    if (n < 0 && errno == EINTR) continue;
    consumed(n);
    return n;
  }
}

void BufferedInputStream::mark(int32_t readLimit) {
  if (readLimit < 0) readLimit = 0;
  // A limit of 100 asks for 1124 bytes, so the marked bytes fit with room to spare. The buffer
  // only grows.
  size_t needed = static_cast<size_t>(readLimit) + 1024;
  if (pos_ > 0) {
    // Keep only what is unread so the room counts from the mark.
    std::memmove(data_.data(), data_.data() + pos_, static_cast<size_t>(limit_ - pos_));
    limit_ -= pos_;
    pos_ = 0;
  }
  if (data_.size() < needed) data_.resize(needed);
  markPos_ = pos_;
  markLimit_ = readLimit;
}

// Returns the bytes read since the mark, or 0 without one. After mark(10) and 4 bytes read, it
// returns 4 and steps back; past the limit the position stays and the mark is dropped.
int32_t BufferedInputStream::reset() {
  if (markPos_ < 0) return 0;
  int32_t readSinceMark = pos_ - markPos_;
  if (readSinceMark > markLimit_) {
    markPos_ = -1;
    return readSinceMark;
  }
  pos_ = markPos_;
  return readSinceMark;
}

bool BufferedInputStream::waitForInput(int32_t milliseconds) {
  if (pos_ < limit_) return true;
  struct pollfd p = {fd_, POLLIN, 0};
  int r = ::poll(&p, 1, milliseconds);
  return r > 0;
}
