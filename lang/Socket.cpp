// Socket: the peer address and the orderly close.
#include "Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// Wraps an accepted descriptor with a buffered reader, answers address queries and closes the
// connection so that the last bytes sent can still arrive. The methods share fd_, which turns to
// -1 on close; after that the queries fall back to stored or fixed text and a second close, such
// as the destructor's, does nothing. Closing also destroys the input stream, so getInputStream
// must not be used afterwards.
Socket::Socket(int fd) : fd_(fd), input_(std::make_unique<BufferedInputStream>(fd, 4096)) {}

// May block for up to kDrainMilliseconds when the Socket is still open.
Socket::~Socket() { close(); }

const String& Socket::getPeerAddress() {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  if (fd_ >= 0 && ::getpeername(fd_, reinterpret_cast<struct sockaddr*>(&address), &length) == 0 &&
      address.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN];
    // Kept in the member, so an address found while the connection was open is still returned
    // after close.
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) peerAddress_.assign(text);
  }
  return peerAddress_;
}

std::string Socket::getLocalAddress() const {
  struct sockaddr_in address;
  socklen_t length = sizeof address;
  char text[INET_ADDRSTRLEN];
  if (fd_ >= 0 && ::getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &length) == 0 &&
      address.sin_family == AF_INET && ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
    return text;
  }
  return "127.0.0.1";
}

void Socket::close(int32_t totalMilliseconds) {
  if (fd_ < 0) return;
  // One fixed end time bounds the whole drain: of 10000 ms, a peer that sends a byte after 4 s
  // leaves 6 s for the next poll.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMilliseconds);
  input_.reset();
  ::shutdown(fd_, SHUT_WR);
  // Give the peer its end of stream and time to finish, so the last reply is not
  // lost to a reset.
  char discard[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int wait = static_cast<int>(left.count());
    struct pollfd p = {fd_, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::read(fd_, discard, sizeof discard);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd_);
  fd_ = -1;
}
