// LineReader: lines and progress pieces from a child's output pipe.
#include "LineReader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Exception.h"
#include "TimeoutException.h"

// Collects bytes from a descriptor in input_ and hands them out piece by piece through line_.
// readLine fills the buffer until hasLine finds a line end, copies the piece out, then moves the
// unread rest to the front. Backspaces shorten line_ instead of clearing it, so the next piece
// overwrites the end of the last one.
LineReader::LineReader(int fd) : fd_(fd) {
  input_[0] = '\0';
  line_[0] = '\0';
}

bool LineReader::hasLine() {
  for (; scanIndex_ < inLength_; ++scanIndex_)
    if (isLineEnd(input_[scanIndex_])) return true;
  // A full buffer counts as a line; otherwise read would be asked for zero bytes and its 0 taken
  // for end of output.
  return inLength_ == kSize;
}

const char* LineReader::readLine(int32_t timeoutSeconds) {
  while (!hasLine() && !eof_) {
    if (timeoutSeconds > 0) {
      struct pollfd p = {fd_, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, timeoutSeconds * 1000);
      } while (r < 0 && errno == EINTR);
      if (r == 0) throw new TimeoutException;
    }
    ssize_t n;
    do {
      n = ::read(fd_, input_ + inLength_, static_cast<size_t>(kSize - inLength_));
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
      eof_ = true;
    else
      inLength_ += static_cast<int32_t>(n);
  }
  if (inLength_ == 0) return nullptr;

  int32_t end = scanIndex_ < inLength_ ? scanIndex_ : inLength_;
  // A line assembled from backspace pieces keeps its first 4096 characters.
  int32_t room = kSize - lineLength_;
  int32_t take = end < room ? end : room;
  std::memcpy(line_ + lineLength_, input_, static_cast<size_t>(take));
  lineLength_ += take;
  line_[lineLength_] = '\0';

  int32_t consumed = end;
  if (end < inLength_ && input_[end] == '\b') {
    while (consumed < inLength_ && input_[consumed] == '\b') {
      // After "10%" and three backspaces lineLength_ is 0, so "20%" replaces it; the returned text
      // keeps its terminator.
      if (lineLength_ > 0) --lineLength_;
      ++consumed;
    }
  } else {
    lineLength_ = 0;
    if (end < inLength_) {
      ++consumed;
      if (consumed < inLength_ && input_[consumed] == '\n') ++consumed;
    }
  }
  std::memmove(input_, input_ + consumed, static_cast<size_t>(inLength_ - consumed));
  inLength_ -= consumed;
  scanIndex_ = 0;
  return line_;
}
