// BufferedInputStream: a byte stream with mark and reset over a descriptor it does not own.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

class BufferedInputStream {
 public:
  BufferedInputStream(int fd, int32_t bufferSize = 4096);
  BufferedInputStream(const BufferedInputStream&) = delete;
  BufferedInputStream& operator=(const BufferedInputStream&) = delete;

  // The next byte as 0-255, or -1 at end of input or on a read error.
  int read();
  // Up to `count` bytes into `out`: buffered ones first, then at most one read of the
  // descriptor. 0 at end of input, -1 on error.
  int64_t read(char* out, int64_t count);
  void mark(int32_t readLimit);
  // Steps back to the mark; see the implementation for the return value.
  int32_t reset();
  // True when bytes are buffered or the descriptor becomes readable within the time.
  // An interrupted or failed wait counts as no input.
  bool waitForInput(int32_t milliseconds);
  int fd() const { return fd_; }

  // Bounds what the stream takes from its descriptor from now on: no wait runs past
  // `deadline`, and at most `maxBytes` more bytes are read. Past either the stream
  // reads as ended, so that a peer that trickles or floods cannot hold its reader.
  void setLimits(std::chrono::steady_clock::time_point deadline, int64_t maxBytes);
  void clearLimits() { limited_ = false; }

 private:
  bool fill();
  // The room the limits leave for one read of the descriptor (waiting for it to be
  // readable within the deadline); 0 when nothing more may be read.
  size_t allowance(size_t wanted);
  void consumed(ssize_t n);

  int fd_;
  std::vector<unsigned char> data_;
  int32_t limit_ = 0;
  int32_t pos_ = 0;
  int32_t markPos_ = -1;
  int32_t markLimit_ = 0;
  bool limited_ = false;
  std::chrono::steady_clock::time_point deadline_;
  int64_t budget_ = 0;
};
