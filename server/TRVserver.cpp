// TRVserver: one connection's whole life, from the protocol choice to the close.
#include "TRVserver.h"

#include <exception>
#include <memory>

#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/ServerPro.h"
#include "web/HTTPServer.h"

TRVserver::TRVserver(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

TRVserver::~TRVserver() = default;

void TRVserver::run() {
  serveGuarded([this] {
    // A browser speaks at once; a writer client waits for the greeting.
    if (socket_->getInputStream().waitForInput(10000)) {
      HTTPServer(*socket_).run();
    } else {
      ServerPro connection(*socket_);
      connection.run();
    }
  });
  theLog().trace("threads", "terminated");
}

void TRVserver::serveGuarded(const std::function<void()>& serve) {
  // Any other exception would reach std::terminate, whose abort ends only this thread
  // and leaves its locks taken for ever.
  try {
    serve();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(1, String::tmp.append("Exception: ")->append(owned->message));
  } catch (const std::exception& e) {
    theLog().write(1, String::tmp.append("Exception: ")->append(e.what()));
  } catch (...) {
    theLog().write(1, "Exception: unknown");
  }
}
