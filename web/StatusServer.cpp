// StatusServer: the thread of the second port, which sends every browser to the main port.
#include "web/StatusServer.h"

#include <chrono>
#include <memory>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/PrintWriter.h"
#include "lang/ServerSocket.h"
#include "lang/Socket.h"
#include "web/HTTPRequest.h"
#include "web/HTTPResponse.h"
#include "web/HTTPServer.h"

// Runs a small listener whose reply to each readable request is a redirect to the main port. run
// accepts connections one at a time and handles each to its end on its own thread, so the time
// limit in answer bounds how long others wait. The host in the redirect is the one the browser
// asked for, or the local address of the connection if that is unusable.
void StatusServer::answer(Socket& socket, int32_t mainPort) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDeadlineSeconds);
  socket.getInputStream().setLimits(deadline, HTTPServer::kMaxHead);
  HTTPRequest request(socket.getInputStream());
  std::string host = request.hasUsableHost() ? request.host() : socket.getLocalAddress();
  std::string target = "http://" + host + ":" + std::to_string(static_cast<uint16_t>(mainPort));
  std::unique_ptr<HTTPResponse> response = HTTPResponse::redirect(target);
  PrintWriter out(socket.getFd());
  response->write(out);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The close gets what remains of the limit: after 3 of 10 seconds about 7000 ms, after the
  // deadline 0.
  socket.close(left.count() > 0 ? static_cast<int32_t>(left.count()) : 0);
}

void StatusServer::run() {
  Log& log = theLog();
  log.trace("StatusServer", "started");
  std::unique_ptr<ServerSocket> listener;
  try {
    listener = std::make_unique<ServerSocket>(port_);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(Log::kError, String::tmp.append("StatusServer: ")->append(owned->message));
    return;
  }
  for (int32_t n = 1;; n++) {
    // Declared outside the try block so that the handler can still close it; a failed request is
    // logged and the loop goes on.
    std::unique_ptr<Socket> socket;
    try {
      socket.reset(listener->accept());
      if (!socket) continue;
      log.trace("StatusServer", "Status-Request %d accepted", n);
      // The main port is looked up for each request, not kept from the start.
      answer(*socket, Config::instance().getActiveInt(ConfigKey::portNo));
      log.trace("StatusServer", "Status-Request %d terminated", n);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      log.trace("StatusServer", "Exception: %s", owned->text());
      if (socket) socket->close(0);
    }
  }
}
