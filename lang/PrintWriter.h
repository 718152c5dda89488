// PrintWriter: writes bytes to its own duplicate of a descriptor, at most 60 seconds per wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "Fd.h"

class String;
class StringBuffer;

class PrintWriter {
 public:
  // Throws "PrintWriter::PrintWriter: dup <errno> <text>" when the duplicate fails.
  explicit PrintWriter(int fd);
  PrintWriter(const PrintWriter&) = delete;
  PrintWriter& operator=(const PrintWriter&) = delete;

  // The count of the last write, 0 when the peer accepted nothing; throws
  // TimeoutException ("timeout") when the descriptor stays unwritable for 60 seconds.
  int64_t write(const char* bytes, int64_t offset, int64_t count);
  int64_t write(std::string_view text);
  int64_t write(const char* text);
  int64_t write(const String& text);
  int64_t write(const StringBuffer& text);
  void close() { fd_.reset(); }
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};
