// TRVserver: one connection's whole life, from the protocol choice to the close.
#include "TRVserver.h"

#include <memory>

#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/ServerPro.h"
#include "web/HTTPServer.h"

TRVserver::TRVserver(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

TRVserver::~TRVserver() = default;

void TRVserver::run() {
  try {
    // A browser speaks at once; a writer client waits for the greeting.
    if (socket_->getInputStream().waitForInput(10000)) {
      HTTPServer(*socket_).run();
    } else {
      ServerPro connection(*socket_);
      connection.run();
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(1, String::tmp.append("Exception: ")->append(owned->message));
  }
  theLog().trace("threads", "terminated");
}
