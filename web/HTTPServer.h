// HTTPServer: answers the one HTTP request of a connection, or hands the connection
// to the writer protocol when the request's method is "TRVP".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "web/ConfigEditor.h"

class BufferedInputStream;
class Config;
class HTTPRequest;
class HTTPResponse;
class PrintWriter;
class Socket;

class HTTPServer {
 public:
  // Bounds of one request: its head, its body, the time for both, and the requests
  // answered at once (more wait for a turn within their time).
  static constexpr int32_t kMaxHead = 16 * 1024;
  static constexpr int32_t kDeadlineSeconds = 10;
  static constexpr int32_t kMaxServing = 128;
  // The longest refresh interval a status page may ask for, in seconds.
  static constexpr int32_t kMaxInterval = 86400;
  // The wait before a configuration POST from an address whose administrator
  // password was wrong lately: doubling from the first to the longest.
  static constexpr int64_t kFirstPasswordDelayMs = 1000;
  static constexpr int64_t kLongestPasswordDelayMs = 30000;

  // `socket` must outlive the server object.
  explicit HTTPServer(Socket& socket) : socket_(socket) {}
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Reads the request and answers it. A request that cannot be parsed, or that does
  // not arrive within its bounds, leaves as an Exception and gets no answer.
  void run();

  // The refresh interval of a "/status.html?interval=" URI (which becomes
  // "/status.html"): the number its leading digits form, at most kMaxInterval; 0,
  // which asks for no refresh, when it has none and for any other URI.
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
  void serve(HTTPRequest& request, PrintWriter& out, bool showLog, bool postError,
             const ConfigEditor::Form* form = nullptr);
  // A POST of the configuration editor: the body is read, and a guessing peer kept
  // waiting, before the edit lock is taken; the page is sent after its release.
  void configurationPost(HTTPRequest& request, BufferedInputStream& input, PrintWriter& out,
                         std::chrono::steady_clock::time_point deadline);
  // A 404 or 501 answer; a HEAD gets its header alone.
  void answer(HTTPRequest& request, PrintWriter& out, int32_t status);
  // The web directory's "404.html" with the site's header, navigation and
  // language; the standard error page when it cannot be built.
  std::unique_ptr<HTTPResponse> notFoundPage(HTTPRequest& request);

  Socket& socket_;
};
