// ClientInput: what a writer-protocol connection reads from its client: command
// lines within their time limits, the bytes of uploads, and the line that a job's
// wait read and left for the command loop.
#pragma once

#include <cstdint>
#include <cstdio>

#include "lang/CFile.h"
#include "server/ServerSupport.h"

// Reads through a C stream of its own over a duplicate of the socket's descriptor,
// so that closing it leaves the descriptor to the socket. Used by the connection's
// own thread only.
class ClientInput {
 public:
  static constexpr int32_t kLineSize = 1024;

  // Nothing is read from a descriptor below 0. A read inside a command (the bytes
  // of an upload) waits at most the idle time of clientTimeLimits().
  explicit ClientInput(int fd);
  ClientInput(const ClientInput&) = delete;
  ClientInput& operator=(const ClientInput&) = delete;

  // Closes the stream; the connection reads nothing more.
  void close() { stream_.reset(); }

  // Logs why reading ended: no command within `idleMs`, a line not whole in time, or
  // the end of the input.
  static void logEnd(LineRead why, int32_t idleMs);

  // Reads one command line into `buffer` of kLineSize bytes (readCommandLine); kEnd
  // without a stream.
  LineRead read(char* buffer, int32_t idleMs, int32_t lineMs);
  // read() into the current line.
  LineRead readLine(int32_t idleMs, int32_t lineMs) { return read(line_, idleMs, lineMs); }
  // True once a read failed: an upload's bytes stopped coming, or the connection broke.
  bool failed() const { return stream_ && std::ferror(stream_.get()); }

  // The current command line: what was read last, or what a job's wait left.
  char* line() { return line_; }
  // A line read during a job's wait that the command loop runs next.
  bool hasPendingLine() const { return pendingLine_; }
  void setPendingLine(bool pending) { pendingLine_ = pending; }

  // The stream the bytes of uploads are read from; null when there is none.
  FILE* stream() const { return stream_.get(); }
  // Reads `count` bytes and drops them.
  void skip(int64_t count);
  // Waits up to `seconds` for input; true when some can be read.
  bool readable(int32_t seconds);

 private:
  CFile stream_;
  char line_[kLineSize] = {};
  bool pendingLine_ = false;
};
