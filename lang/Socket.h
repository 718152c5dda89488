// Socket: an accepted connection, closed in an orderly way (half-close, drain, close).
#pragma once

#include <memory>
#include <string>

#include "BufferedInputStream.h"
#include "String.h"

class Socket {
 public:
  // Owns `fd` from here on.
  explicit Socket(int fd);
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  BufferedInputStream& getInputStream() { return *input_; }
  int getFd() const { return fd_; }
  // The peer's dotted IPv4 address, "unknown" when the system cannot tell.
  const String& getPeerAddress();
  // The dotted IPv4 address the peer reached this side on, "127.0.0.1" when the
  // system cannot tell.
  std::string getLocalAddress() const;
  // Shuts down sending, drains the peer for up to 10 seconds per read, then closes.
  void close() { close(-1); }
  // The same with the whole drain bounded by `totalMilliseconds` (when not negative),
  // for a thread that serves many peers one after another.
  void close(int32_t totalMilliseconds);

 private:
  int fd_;
  std::unique_ptr<BufferedInputStream> input_;
  String peerAddress_{"unknown"};
};
