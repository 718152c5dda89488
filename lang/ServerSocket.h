// ServerSocket: the listening TCP socket on all local IPv4 addresses.
#pragma once

#include <cstdint>

class Socket;

class ServerSocket {
 public:
  // Retries the bind once a second, up to 600 times, so that a restarted daemon can
  // wait for its predecessor's port. Throws "socket() failed", "cannot bind socket to
  // port <n>" or "listen() failed". `bindAttempts` exists for tests.
  explicit ServerSocket(int32_t port, int32_t bindAttempts = 600);
  ServerSocket(const ServerSocket&) = delete;
  ServerSocket& operator=(const ServerSocket&) = delete;
  // The listening descriptor lives as long as the process: it is not closed here.
  ~ServerSocket() = default;

  // The next connection as a new heap Socket owned by the caller; throws
  // "accept() failed on port <n>". On a non-blocking listener, nullptr when no
  // connection is pending (the peer may have gone between poll and accept).
  Socket* accept();
  int fd() const { return fd_; }
  int32_t port() const { return port_; }

 private:
  int32_t port_;
  int fd_ = -1;
};
