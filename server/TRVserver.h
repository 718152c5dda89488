// TRVserver: the thread of one accepted connection, which tells a web request from
// a writer client by the 10-second silence.
#pragma once

#include <functional>
#include <memory>

#include "lang/Socket.h"
#include "lang/Thread.h"

class TRVserver : public Thread {
 public:
  // Owns `socket`; destroying the thread object closes the connection in order.
  explicit TRVserver(std::unique_ptr<Socket> socket);
  ~TRVserver() override;
  void run() override;

  // Runs `serve` as the boundary of a connection thread: whatever it throws is logged
  // as "Exception: " + its text and ends it, after the normal unwinding has released
  // everything it held. Nothing escapes.
  static void serveGuarded(const std::function<void()>& serve);

 private:
  std::unique_ptr<Socket> socket_;
};
