// TRVserver: the thread of one accepted connection, which tells a web request from
// a writer client by the 10-second silence.
#pragma once

#include <functional>
#include <memory>

#include "daemon/Admission.h"
#include "lang/Socket.h"
#include "lang/Thread.h"
#include "web/WriterProtocolHandOff.h"

// Also the web server's way to the writer protocol for a "TRVP" request.
class TRVserver : public Thread, public WriterProtocolHandOff {
 public:
  // Owns `socket` and the connection's place `ticket` (none for a connection that
  // was not counted); destroying the thread object closes the connection in order,
  // then gives the place back.
  explicit TRVserver(std::unique_ptr<Socket> socket, std::unique_ptr<Admission::Ticket> ticket = nullptr);
  ~TRVserver() override;
  void run() override;
  // A ServerPro connection over `socket`, run to its end.
  void serveWriterProtocol(Socket& socket) override;

  // Runs `serve` as the boundary of a connection thread: whatever it throws is logged
  // as "Exception: " + its text and ends it, after the normal unwinding has released
  // everything it held. Nothing escapes.
  static void serveGuarded(const std::function<void()>& serve);

 private:
  // Declared first, so that it is given back only once the socket is closed.
  std::unique_ptr<Admission::Ticket> ticket_;
  std::unique_ptr<Socket> socket_;
  bool ran_ = false;
};
