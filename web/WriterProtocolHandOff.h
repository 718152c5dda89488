// WriterProtocolHandOff: how the web server hands a connection whose request
// method is "TRVP" to the writer protocol, which the web side does not know. The
// daemon's connection thread implements it.
#pragma once

class Socket;

class WriterProtocolHandOff {
 public:
  virtual ~WriterProtocolHandOff() = default;

  // Serves the rest of the connection on `socket` as the writer protocol, on the
  // calling thread, until the client leaves; the socket stays the caller's.
  virtual void serveWriterProtocol(Socket& socket) = 0;
};
