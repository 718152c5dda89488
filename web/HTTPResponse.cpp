// HTTPResponse: the status, header lines and body of one HTTP/1.0 answer.
#include "web/HTTPResponse.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "BuildSettings.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/PrintWriter.h"
#include "lang/Socket.h"
#include "web/HTTPRequest.h"

// Builds one HTTP/1.0 answer and sends it. The setters turn location, length and type into
// finished header lines, each with its own line end, and header() joins them, so a line that was
// not set stays empty and adds nothing. The body is a text or an open file: write() sends header
// and text together, then streams the file, counting body bytes in bytesSent_ for logAccess(). The
// status has to be set before errorPage(), which reads it.
void HTTPResponse::setStatus(int32_t status) {
  status_ = status;
  switch (status) {
    case 200: reason_ = "OK"; break;
    case 301: reason_ = "Moved Permanently"; break;
    case 404: reason_ = "Not Found"; break;
    case 501: reason_ = "Not Implemented"; break;
    default: break;
  }
}

// The length is taken from body_ after the move, in bytes. The type may carry parameters:
// "text/html; charset=utf-8" still counts as a page, since only its beginning is compared.
void HTTPResponse::setContent(std::string text, const std::string& type) {
  body_ = std::move(text);
  contentLengthLine_ = "Content-Length: " + std::to_string(body_.size()) + "\r\n";
  contentTypeLine_ = "Content-Type: " + type + "\r\n";
  page_ = type.starts_with("text/html");
}

// The origin ends up inside a header, so a space, semicolon, quote or line break, which could
// start another source, directive or header line, rejects all of it: "x; script-src *" stops at
// the semicolon. A rejected value leaves imageOrigin_ as it was; an empty one passes and means no
// extra origin.
void HTTPResponse::allowImagesFrom(const std::string& origin) {
  for (char c : origin) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '/' || c == '[' || c == ']';
    if (!ok) return;
  }
  imageOrigin_ = origin;
}

std::string HTTPResponse::contentSecurityPolicy() const {
  return std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'") +
         (imageOrigin_.empty() ? "" : " " + imageOrigin_) + "; base-uri 'self'; form-action 'self'; frame-ancestors " +
         (denyFraming_ ? "'none'" : "'self'");
}

void HTTPResponse::setLocation(const std::string& url) { locationLine_ = "Location: " + url + "\r\n"; }

void HTTPResponse::setFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw new Exception(String::tmp.append("Cannot open ")->append(path));
  setFile(Fd(fd), path);
}

void HTTPResponse::setFile(Fd file, const std::string& path) {
  file_ = std::move(file);
  int fd = file_.get();
  struct stat st;
  int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  contentLengthLine_ = "Content-Length: " + std::to_string(size) + "\r\n";
  contentTypeLine_ = std::string("Content-Type: ") + mimeType(path) + "\r\n";
  page_ = std::string_view(mimeType(path)).starts_with("text/html");
}

const char* HTTPResponse::mimeType(const std::string& path) {
  static const struct {
    const char* suffix;
    const char* type;
  } kTypes[] = {
      {".html", "text/html"},
      {".ico", "image/x-icon"},
      {".jar", "application/x-jar"},
      {".jnlp", "application/x-java-jnlp-file"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".java", "text/plain"},
      {".txt", "text/plain"},
      {".properties", "text/plain"},
      // Beyond the classic table: the drawn images and the style sheet of the pages.
      {".svg", "image/svg+xml"},
      {".css", "text/css"},
      {".json", "application/json"},
  };
  // The first suffix that fits wins. Without one, a path with no dot anywhere, directories
  // included, goes out as text/plain: "/README" is text, "/a.bin" is application/octet-stream.
  for (const auto& t : kTypes) {
    if (path.ends_with(t.suffix)) return t.type;
  }
  return path.find('.') == std::string::npos ? "text/plain" : "application/octet-stream";
}

std::string HTTPResponse::header() const {
  std::string h = "HTTP/1.0 " + std::to_string(status_) + " " + reason_ + "\r\n";
  h += locationLine_;
  h += "Server: TRVserver/" TRV_VERSION "\r\n";
  h += "Connection: close\r\n";
  h += contentLengthLine_;
  h += contentTypeLine_;
  h += caching_ == Caching::kStatic ? "Cache-Control: max-age=300\r\n" : "Cache-Control: no-store\r\n";
  // No browser may take a file for another type than the one sent, nor run a page
  // of the server's with scripts from elsewhere or inside another site's frame.
  h += "X-Content-Type-Options: nosniff\r\n";
  // Only HTML gets these two lines. X-Frame-Options repeats frame-ancestors for browsers that know
  // only the older header.
  if (page_) {
    h += "Content-Security-Policy: " + contentSecurityPolicy() + "\r\n";
    h += denyFraming_ ? "X-Frame-Options: DENY\r\n" : "X-Frame-Options: SAMEORIGIN\r\n";
  }
  h += "\r\n";
  return h;
}

void HTTPResponse::writeHeader(PrintWriter& out) { out.write(header()); }

void HTTPResponse::write(PrintWriter& out) {
  // Header and text body go out in one piece: one segment for a small page.
  std::string all = header();
  all += body_;
  // The header is never empty, so a result of 0 or less means a failed write: bytesSent_ stays 0
  // and no file follows.
  if (out.write(all) <= 0 && !all.empty()) return;
  bytesSent_ = static_cast<int64_t>(body_.size());
  if (!file_.valid()) return;
  // The kernel copies the file to the connection without it passing through here;
  // where it cannot, the file goes in blocks. A peer that takes nothing for a minute
  // is given up, as the writer does.
  struct timeval limit = {60, 0};
  ::setsockopt(out.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  for (;;) {
    // With no offset given, sendfile reads from the file's own position and moves it on, which is
    // why the read loop below can take over at the right byte. At most 1 MiB goes per call; a
    // short count just leads to another round.
    ssize_t n = ::sendfile(out.fd(), file_.get(), nullptr, 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd w = {out.fd(), POLLOUT, 0};
      if (::poll(&w, 1, 60 * 1000) <= 0) return;
      continue;
    }
    // These two errors say that sendfile cannot serve this pair of descriptors, or not at all, so
    // the block loop does the rest.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS)) break;
    if (n <= 0) return;
    bytesSent_ += n;
  }
  char block[4096];
  for (;;) {
    ssize_t n = ::read(file_.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.write(block, 0, n) <= 0) break;
    bytesSent_ += n;
  }
}

std::string HTTPResponse::errorPage() const {
  std::string code = std::to_string(status_);
  return "<html>\n<head><title>" + reason_ + "</title></head>\n<body><h1>Error " + code + ": " + reason_ +
         "</h1></body>\n</html>\n";
}

namespace {

// The status must be set first, since errorPage() puts the current code and reason into the text.
std::unique_ptr<HTTPResponse> errorResponse(int32_t status) {
  auto r = std::make_unique<HTTPResponse>();
  r->setStatus(status);
  r->setContent(r->errorPage(), "text/html");
  return r;
}

}  // namespace

std::unique_ptr<HTTPResponse> HTTPResponse::redirect(const std::string& url) {
  auto r = std::make_unique<HTTPResponse>();
  r->setStatus(301);
  r->setLocation(url);
  r->setContent(r->errorPage(), "text/html");
  return r;
}

std::unique_ptr<HTTPResponse> HTTPResponse::notFound() { return errorResponse(404); }

std::unique_ptr<HTTPResponse> HTTPResponse::notImplemented() { return errorResponse(501); }

// Call it after the answer is written, or the byte count is still 0; it also stays 0 for a HEAD,
// where no body is sent.
void HTTPResponse::logAccess(Socket& socket, const HTTPRequest& request, const HTTPResponse& response) {
  time_t now = std::time(nullptr);
  struct tm local = {};
  // localtime_r fills a tm of this call's own, as threads log side by side. tm_year counts from
  // 1900 and tm_mon from 0, hence the additions below.
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  theLog().write(Log::kError, String::tmp.append(socket.getPeerAddress())
                                  ->append(" - - [")
                                  ->append(stamp)
                                  ->append("] \"")
                                  ->append(request.method())
                                  ->append(" ")
                                  ->append(request.uri())
                                  ->append(" ")
                                  ->append(request.protocol())
                                  ->append("\" ")
                                  ->append(response.status())
                                  ->append(" ")
                                  ->append(response.bytesSent()));
}
