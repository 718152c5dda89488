// CuttingProxy: a TCP relay to a server that cuts the line after so many bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class CuttingProxy {
 public:
  // Listens on a free port of 127.0.0.1 and relays one connection to `serverPort`;
  // after `cutAfter` bytes from the client both sides are closed at once.
  CuttingProxy(int serverPort, int64_t cutAfter);
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;
  ~CuttingProxy();

  int port() const { return port_; }
  // True once the line was cut (rather than ended by either side).
  bool cut() const { return cut_.load(); }

 private:
  void relay();

  int listenFd_ = -1;
  int serverPort_;
  int64_t cutAfter_;
  int port_ = 0;
  std::atomic<bool> cut_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
