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
class LoginDelay;
class PrintWriter;
class Socket;
class WriterProtocolHandOff;

class HTTPServer {
 public:
  // Bounds of one request: its head, its body, the time for both, and the requests
  // answered at once, in all and for one peer address (more wait for a turn within
  // their time).
  static constexpr int32_t kMaxHead = 16 * 1024;
  static constexpr int32_t kDeadlineSeconds = 10;
  static constexpr int32_t kMaxServing = 128;
  static constexpr int32_t kMaxServingPerPeer = 16;
  // The longest refresh interval a status page may ask for, in seconds.
  static constexpr int32_t kMaxInterval = 86400;
  // How long after a wrong administrator password a configuration POST from the same
  // address is refused unseen: doubling from the first to the longest.
  static constexpr int64_t kFirstPasswordDelayMs = 1000;
  static constexpr int64_t kLongestPasswordDelayMs = 30000;

  // `socket`, and `writerProtocol` when given, must outlive the server object.
  // Without a hand-off a "TRVP" request is answered as any unknown method is.
  explicit HTTPServer(Socket& socket, WriterProtocolHandOff* writerProtocol = nullptr)
      : socket_(socket), writerProtocol_(writerProtocol) {}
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
  // The wrong administrator passwords by peer address.
  static LoginDelay& passwordDelays();

 private:
  void serve(HTTPRequest& request, PrintWriter& out, bool showLog, bool postError,
             const ConfigEditor::Form* form = nullptr);
  // Reads the form of a configuration POST into `form`. False when the POST is
  // refused: its Origin is not the server (another site, or a name that is not the
  // server's own), or its body is too long or did not arrive whole by `deadline`.
  bool receiveForm(HTTPRequest& request, BufferedInputStream& input, std::chrono::steady_clock::time_point deadline,
                   std::string& form);
  // Applies the decoded form `text` under the edit lock, unless the peer is still in
  // its wait after a wrong password; the page is sent after the lock's release.
  void configurationPost(HTTPRequest& request, const std::string& text, PrintWriter& out);
  // A 404 or 501 answer; a HEAD gets its header alone.
  void answer(HTTPRequest& request, PrintWriter& out, int32_t status);
  // The web directory's "404.html" with the site's header, navigation and
  // language; the standard error page when it cannot be built.
  std::unique_ptr<HTTPResponse> notFoundPage(HTTPRequest& request);

  Socket& socket_;
  WriterProtocolHandOff* const writerProtocol_;
};
