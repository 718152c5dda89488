// Socket: an accepted connection, closed in an orderly way (half-close, drain, close).
#pragma once

#include <memory>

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
  // Shuts down sending, drains the peer for up to 10 seconds per read, then closes.
  void close();

 private:
  int fd_;
  std::unique_ptr<BufferedInputStream> input_;
  String peerAddress_{"unknown"};
};
