// LineReader: reads a child's output in lines, treating carriage returns and
// backspaces as line ends so that progress figures arrive one rewrite at a time.
#pragma once

#include <cstdint>

class LineReader {
 public:
  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True when a line end is buffered, or the buffer is full without one.
  bool hasLine();
  // The next line or piece of a line, owned by the reader and valid until the next
  // call; nullptr at end of output. With a positive timeout throws TimeoutException
  // ("timeout") when no byte arrives in that many seconds.
  const char* readLine(int32_t timeoutSeconds);
  int fd() const { return fd_; }

 private:
  static constexpr int32_t kSize = 4096;
  static bool isLineEnd(char c) { return c == '\n' || c == '\r' || c == '\b'; }

  int32_t lineLength_ = 0;
  int32_t inLength_ = 0;
  bool eof_ = false;
  int32_t scanIndex_ = 0;
  int fd_;
  char input_[kSize];
  char line_[kSize + 1];
};
