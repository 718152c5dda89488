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
  // The longest a close waits for the peer to finish, in all: a peer that trickles
  // bytes must not hold the connection's thread and descriptor by keeping the drain
  // going.
  static constexpr int32_t kDrainMilliseconds = 10 * 1000;

  // Shuts down sending, drains the peer for up to kDrainMilliseconds, then closes.
  void close() { close(kDrainMilliseconds); }
  // The same with the drain bounded by `totalMilliseconds`; 0 closes at once.
  void close(int32_t totalMilliseconds);

 private:
  int fd_;
  std::unique_ptr<BufferedInputStream> input_;
  String peerAddress_{"unknown"};
};
