// HTTPResponse: the status, header lines and body of one HTTP/1.0 answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lang/Fd.h"

class HTTPRequest;
class PrintWriter;
class Socket;

// One per answered request, owned by the thread that answers. The body is a text
// held whole, or an open file (owned, closed with the response) streamed in blocks.
class HTTPResponse {
 public:
  // How long a client may keep what it got.
  enum class Caching {
    kNone,    // live pages: never stored
    kStatic,  // files of the web directory: kept for a while
  };

  HTTPResponse() = default;
  HTTPResponse(const HTTPResponse&) = delete;
  HTTPResponse& operator=(const HTTPResponse&) = delete;

  // 200 "OK", 301 "Moved Permanently", 404 "Not Found", 501 "Not Implemented"; any
  // other code keeps the reason phrase set before.
  void setStatus(int32_t status);
  void setContent(std::string text, const std::string& type);
  void setLocation(const std::string& url);
  // Opens `path` for the body, with its size and the type of its name. Throws
  // "Cannot open " + path.
  void setFile(const std::string& path);
  // The same with `file` already open (it is owned from here on); `path` gives the type.
  void setFile(Fd file, const std::string& path);
  void setCaching(Caching caching) { caching_ = caching; }
  // Forbids every page, the server's own included, to show this one in a frame (the
  // editor's pages); other pages may be framed by the server's own pages only.
  void denyFraming() { denyFraming_ = true; }
  // An origin ("https://host:port") besides the server's own that the images of the
  // page may come from (an outside logo). Anything but letters, digits and ".-:/[]"
  // in it drops it.
  void allowImagesFrom(const std::string& origin);

  // The policy an HTML page is sent with: scripts, styles, frames and everything
  // else from the server's own origin only (inline styles allowed, inline scripts
  // not), forms sent back to it, and framing as above.
  std::string contentSecurityPolicy() const;

  // Write to `out` and flush; a closed peer just gets nothing more.
  void writeHeader(PrintWriter& out);
  void write(PrintWriter& out);

  // The standard page for the current status and reason.
  std::string errorPage() const;

  int32_t status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::string& body() const { return body_; }
  int64_t bytesSent() const { return bytesSent_; }
  // The status line and header lines as writeHeader sends them.
  std::string header() const;

  // Ready answers whose body is their own error page.
  static std::unique_ptr<HTTPResponse> redirect(const std::string& url);
  static std::unique_ptr<HTTPResponse> notFound();
  static std::unique_ptr<HTTPResponse> notImplemented();

  // The type a file of that name is served with (suffixes compare with case).
  static const char* mimeType(const std::string& path);

  // Logs at level 1 the access line of an answered request: peer address, local
  // time, method, URI, protocol, status and body bytes sent.
  static void logAccess(Socket& socket, const HTTPRequest& request, const HTTPResponse& response);

 private:
  int32_t status_ = 200;
  std::string reason_ = "OK";
  std::string locationLine_;
  std::string contentLengthLine_;
  std::string contentTypeLine_;
  std::string body_;
  Fd file_;
  Caching caching_ = Caching::kNone;
  bool page_ = false;  // the body is HTML
  bool denyFraming_ = false;
  std::string imageOrigin_;
  int64_t bytesSent_ = 0;
};
