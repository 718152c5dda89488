// StatusRequest: one request for a document of the server's web side.
#include "client/StatusRequest.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "client/ConnectionLost.h"
#include "client/Interrupted.h"
#include "client/NameCodec.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/FileUtil.h"

namespace {

// Limits the whole answer, header included, as get() collects both in one string.
constexpr size_t kMaxAnswer = 4 << 20;

// Tries the addresses in the order the resolver gives them and returns the first socket that
// connects. If all fail, the message carries the error of the last one tried.
Fd connectTo(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) throw new ConnectionLost("cannot find the server " + host + ": " + gai_strerror(rc));
  // Frees the address list on every way out, the return from inside the loop and the throws
  // included.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
  int lastError = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Fd fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {
      lastError = errno;
      continue;
    }
    if (connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return fd;
    lastError = errno;
    // A signal can also be what ended the connect, so an interruption is looked for before the
    // next address is tried.
    Interrupted::check();
  }
  throw new ConnectionLost("cannot connect to " + host + ":" + std::to_string(port) + ": " + errnoText(lastError));
}

}  // namespace

std::string StatusRequest::get(const std::string& host, int port, const std::string& path, int timeoutSeconds) {
  std::string peer = host + ":" + std::to_string(port);
  Fd fd = connectTo(host, port);
  // With HTTP/1.0 and "Connection: close" the end of the connection marks the end of the body, so
  // the loop below can read to the end without interpreting a length.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which by default
  // ends the process. A partial send is treated as a lost connection too.
  if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    throw new ConnectionLost("connection to " + peer + " lost while asking for " + path);
  }
  std::string answer;
  using Clock = std::chrono::steady_clock;
  // Fixed once before the loop, so the limit covers the whole answer and bytes that trickle in do
  // not extend it. The time spent connecting is not included.
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    int waitMs = -1;
    if (timeoutSeconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // This must come before poll: a negative wait would mean waiting without limit. Less than
      // one millisecond left is cut to 0 and counts as expired.
      if (left <= 0) throw new ConnectionLost("no answer from " + peer + " within " + std::to_string(timeoutSeconds) + " seconds");
      waitMs = static_cast<int>(left);
    }
    pollfd p{fd.get(), POLLIN, 0};
    int ready = poll(&p, 1, waitMs);
    if (ready < 0 && errno == EINTR) {
      Interrupted::check();
      continue;
    }
    // Nothing arrived in the time left; the top of the loop finds the deadline passed and throws.
    if (ready == 0) continue;
    char buffer[16384];
    ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw new ConnectionLost("connection to " + peer + " lost: " + errnoText(errno));
    if (n == 0) break;
    answer.append(buffer, static_cast<size_t>(n));
    if (answer.size() > kMaxAnswer) throw new Exception("the answer of %s to %s is larger than 4 MiB", peer.c_str(), path.c_str());
  }
  // A found header end implies a found line end, since the blank line itself contains "\r\n"; the
  // substr for the status line relies on this.
  size_t headerEnd = answer.find("\r\n\r\n");
  size_t lineEnd = answer.find("\r\n");
  if (headerEnd == std::string::npos || answer.compare(0, 5, "HTTP/") != 0) {
    throw new Exception("the server at %s gave no HTTP answer to %s", peer.c_str(), path.c_str());
  }
  std::string status = answer.substr(0, lineEnd);
  // In "HTTP/1.0 200 OK" the blank is at 8, so the three characters from 9 on are compared. Other
  // successful codes, such as 204, are refused.
  size_t blank = status.find(' ');
  if (blank == std::string::npos || status.compare(blank + 1, 3, "200") != 0) {
    throw new Exception("the server at %s answered %s with \"%s\"", peer.c_str(), path.c_str(),
                        NameCodec::printable(status).c_str());
  }
  // The 4 skips the two line ends that close the header.
  return answer.substr(headerEnd + 4);
}
