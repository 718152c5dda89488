// HTTPServer: answers the one HTTP request of a connection, or hands the connection
// to the writer protocol when the request's method is "TRVP".
#include "web/HTTPServer.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <ctime>
#include <string>

#include "lang/Log.h"
#include "lang/PrintWriter.h"
#include "lang/Socket.h"
#include "server/ServerPro.h"
#include "web/HTTPRequest.h"

namespace {

// A peer that starts a request and then falls silent must not hold its thread for
// ever; the writer protocol, whose clients may idle for long, runs without a limit.
void setReceiveTimeout(int fd, int seconds) {
  struct timeval limit = {seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

constexpr int kRequestTimeoutSeconds = 60;

}  // namespace

void HTTPServer::serve() {
  theLog().write(6, String::tmp.append("HTTPServer::run() start ")->append(socket_.getFd()));
  setReceiveTimeout(socket_.getFd(), kRequestTimeoutSeconds);
  HTTPRequest request(socket_.getInputStream());
  setReceiveTimeout(socket_.getFd(), 0);
  if (strcasecmp(request.method().c_str(), "TRVP") == 0) {
    // A writer client that would rather not wait out the silence: the rest of the
    // connection is the writer protocol, exactly as after the silence.
    ServerPro connection(socket_);
    connection.run();
  } else {
    sendNotImplemented(request.method().c_str(), request.uri().c_str(), request.protocol().c_str());
  }
  theLog().write(6, "HTTPServer::run() end");
}

void HTTPServer::sendNotImplemented(const char* method, const char* uri, const char* protocol) {
  static const char kBody[] =
      "<html>\n<head><title>Not Implemented</title></head>\n"
      "<body><h1>Error 501: Not Implemented</h1></body>\n</html>\n";
  std::string response = "HTTP/1.0 501 Not Implemented\r\nServer: TRVserver/2.6.4c\r\nConnection: close\r\n";
  response += "Content-Length: " + std::to_string(sizeof kBody - 1) + "\r\n";
  response += "Content-Type: text/html\r\n\r\n";
  response += kBody;
  PrintWriter out(socket_.getFd());
  out.write(response);

  time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  theLog().write(1, String::tmp.append(socket_.getPeerAddress())
                        ->append(" - - [")
                        ->append(stamp)
                        ->append("] \"")
                        ->append(method)
                        ->append(" ")
                        ->append(uri)
                        ->append(" ")
                        ->append(protocol)
                        ->append("\" 501 ")
                        ->append(static_cast<int32_t>(sizeof kBody - 1)));
}
