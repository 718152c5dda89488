// Fuzz harness: a hostile form body through decodeFormBody, and catalogue lookups in
// the same bytes taken as a catalogue.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "lang/BufferedInputStream.h"
#include "lang/Exception.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 32 * 1024) return 0;
  std::string body(reinterpret_cast<const char*>(data), size);
  // The length a client claims may be more or less than it sends.
  size_t claimed = size > 0 ? data[0] * 37 % (size + 100) : 0;
  std::string head = "POST /config/x.html HTTP/1.0\r\nContent-Length: " + std::to_string(claimed) + "\r\n\r\n";
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int big = 256 * 1024;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  std::string all = head + body;
  if (::write(fds[1], all.data(), all.size()) != static_cast<ssize_t>(all.size())) std::abort();
  ::shutdown(fds[1], SHUT_WR);
  {
    BufferedInputStream input(fds[0]);
    try {
      HTTPRequest request(input);
      std::string decoded = request.decodeFormBody(input);
      // Every byte decoded came from the body; nothing is made up, and a body shorter
      // than its length is never taken for a form.
      if (decoded.size() > claimed || decoded.size() > body.size() + 1) std::abort();
      if (claimed > body.size()) std::abort();
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);

  std::string value;
  size_t cut = size > 0 ? data[size - 1] % (size + 1) : 0;
  (void)AcceptLanguage::lookup(body, body.substr(0, cut), &value);
  (void)AcceptLanguage::lookup(body, "free", &value);
  return 0;
}
