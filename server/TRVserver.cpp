// TRVserver: one connection's whole life, from the protocol choice to the close.
#include "TRVserver.h"

#include <memory>

#include "lang/Exception.h"
#include "lang/Log.h"

TRVserver::TRVserver(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}

TRVserver::~TRVserver() = default;

void TRVserver::run() {
  try {
    // A browser speaks at once; a writer client waits for the greeting.
    if (socket_->getInputStream().waitForInput(10000)) {
      // web request: served by the web server once it is connected here
      socket_->close();
    } else {
      // writer protocol: served by the connection object once it is connected here
      socket_->close();
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(1, String::tmp.append("Exception: ")->append(owned->message));
  }
  theLog().trace("threads", "terminated");
}
