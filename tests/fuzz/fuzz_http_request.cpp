// Fuzz harness: a hostile request head through the parser, its language preferences,
// the template pipeline's language choices and the editor's look at the Origin.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "lang/BufferedInputStream.h"
#include "lang/Exception.h"
#include "web/HTTPRequest.h"
#include "web/ServerNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The socket buffer holds more than the largest input, so one write is enough.
  int big = 256 * 1024;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (size > 0 && ::write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  ::shutdown(fds[1], SHUT_WR);
  {
    BufferedInputStream input(fds[0]);
    input.setLimits(std::chrono::steady_clock::now() + std::chrono::seconds(5), 16 * 1024);
    try {
      HTTPRequest request(input);
      const AcceptLanguage& prefs = request.acceptLanguage();
      if (prefs.count() < 0 || prefs.count() > AcceptLanguage::kMaxEntries) std::abort();
      for (int32_t i = 0; i < prefs.count(); i++) {
        const AcceptLanguage::Entry& e = prefs.entry(i);
        if (e.language[0] < 'a' || e.language[0] > 'z' || e.language[1] < 'a' || e.language[1] > 'z') std::abort();
        if (i > 0 && prefs.entry(i - 1).quality < e.quality) std::abort();
      }
      if (request.uri().size() > 64 * 1024 || request.method().size() > 1024) std::abort();
      if (request.hasUsableHost() && request.host().find_first_of("<>\"'/ ") != std::string::npos) std::abort();
      // The Origin's host has no port, path or capital letter; an empty one is no name.
      std::string origin = request.originHost();
      if (origin.find_first_of(":/ ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) std::abort();
      bool own = ServerNames::isOwn(origin, "127.0.0.1", "burner.example, 192.0.2.7");
      if (origin.empty() && own) std::abort();
      std::string page = "<i18n>free</i18n><i18n>";
      prefs.translate(page, "/nonexistent");
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
