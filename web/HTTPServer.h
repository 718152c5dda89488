// HTTPServer: answers the one HTTP request of a connection, or hands the connection
// to the writer protocol when the request's method is "TRVP".
#pragma once

class Socket;

class HTTPServer {
 public:
  // `socket` must outlive the server object.
  explicit HTTPServer(Socket& socket) : socket_(socket) {}
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Reads the request and answers it. A request that cannot be parsed leaves as an
  // Exception and gets no answer.
  void serve();

 private:
  void sendNotImplemented(const char* method, const char* uri, const char* protocol);

  Socket& socket_;
};
