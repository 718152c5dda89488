// HTTPServer: answers the one HTTP request of a connection, or hands the connection
// to the writer protocol when the request's method is "TRVP".
#pragma once

#include <cstdint>
#include <string>

class Config;
class HTTPRequest;
class PrintWriter;
class Socket;

class HTTPServer {
 public:
  // Bounds of one request: its head, its body, the time for both, and the requests
  // answered at once (more wait for a turn within their time).
  static constexpr int32_t kMaxHead = 16 * 1024;
  static constexpr int32_t kDeadlineSeconds = 10;
  static constexpr int32_t kMaxServing = 128;
  // The refresh intervals a status page may ask for, in seconds.
  static constexpr int32_t kMinInterval = 1;
  static constexpr int32_t kMaxInterval = 86400;

  // `socket` must outlive the server object.
  explicit HTTPServer(Socket& socket) : socket_(socket) {}
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Reads the request and answers it. A request that cannot be parsed, or that does
  // not arrive within its bounds, leaves as an Exception and gets no answer.
  void run();

  // The refresh interval of a "/status.html?interval=" URI (which becomes
  // "/status.html"), clamped to kMinInterval..kMaxInterval; 0 for any other URI.
  static int32_t takeInterval(std::string& uri);
  // The URI after the client-program checks of a ".html" request.
  static std::string clientProgramPage(const std::string& httpDir, const std::string& uri);
  // Keeps the query of a ".jnlp?" URI as launch arguments for `peer` and cuts it off.
  static void registerLaunchArguments(const std::string& peer, std::string& uri);
  // Puts launch arguments registered by `peer` in the last 19 seconds into `page`.
  static void insertLaunchArguments(const std::string& peer, std::string& page);

  // Status pages served since the start.
  static int64_t statusPageCount();

 private:
  void serve(HTTPRequest& request, PrintWriter& out, bool showLog, bool postError);
  void answer(HTTPRequest& request, PrintWriter& out, int32_t status);

  Socket& socket_;
};
