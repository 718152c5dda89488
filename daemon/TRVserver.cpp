// TRVserver: one connection's whole life, from the protocol choice to the close.
#include "daemon/TRVserver.h"

#include <exception>
#include <memory>

#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/ServerPro.h"
#include "web/HTTPServer.h"

TRVserver::TRVserver(std::unique_ptr<Socket> socket, std::unique_ptr<Admission::Ticket> ticket)
    : ticket_(std::move(ticket)), socket_(std::move(socket)) {}

TRVserver::~TRVserver() {
  // A thread that never started is deleted by the accept loop, which must not wait
  // for the peer.
  if (!ran_ && socket_) socket_->close(0);
}

void TRVserver::run() {
  ran_ = true;
  if (ticket_) ticket_->belongsToThisThread();
  serveGuarded([this] {
    // A browser speaks at once; a writer client waits for the greeting.
    if (socket_->getInputStream().waitForInput(10000)) {
      HTTPServer(*socket_, this).run();
    } else {
      serveWriterProtocol(*socket_);
    }
  });
  theLog().trace("threads", "terminated");
}

void TRVserver::serveWriterProtocol(Socket& socket) {
  ServerPro connection(socket);
  connection.run();
}

void TRVserver::serveGuarded(const std::function<void()>& serve) {
  // Any other exception would reach std::terminate, whose abort ends only this thread
  // and leaves its locks taken for ever.
  try {
    serve();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kError, String::tmp.append("Exception: ")->append(owned->message));
  } catch (const std::exception& e) {
    theLog().write(Log::kError, String::tmp.append("Exception: ")->append(e.what()));
  } catch (...) {
    theLog().write(Log::kError, "Exception: unknown");
  }
}
