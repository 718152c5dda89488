// ServerSocket: bind with retries, listen, accept.
#include "ServerSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "Exception.h"
#include "FileUtil.h"
#include "Log.h"
#include "Socket.h"

// Opens a TCP listener and hands out its connections. The constructor takes one descriptor through
// socket, options, bind and listen in that order; it ends with a listening fd_ or throws a
// heap-allocated Exception, after closing the descriptor if it had one. accept() then works on fd_
// and passes each new descriptor to a Socket, which closes it.
ServerSocket::ServerSocket(int32_t port, int32_t bindAttempts) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw new Exception("socket() failed");
  int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
    theLog().write(Log::kError, "SO_REUSEADDR activated");
  } else {
    int err = errno;
    theLog().writef(Log::kError, "set SO_REUSEADDR: errno = %d <%s>", err, errnoText(err).c_str());
  }
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  for (int32_t attempt = 1;; ++attempt) {
    if (::bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) break;
    // Tested before the sleep, so the last failure throws without a further wait: bindAttempts = 3
    // means three binds and two sleeps. Zero or less still binds once.
    if (attempt >= bindAttempts) {
      ::close(fd_);
      fd_ = -1;
      throw new Exception("cannot bind socket to port %d", port);
    }
    ::sleep(1);
  }
  // A burst of browsers must find room in the queue rather than wait for SYN
  // retries: the kernel cuts any backlog down to its own maximum.
  if (::listen(fd_, INT_MAX) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw new Exception("listen() failed");
  }
}

Socket* ServerSocket::accept() {
  int fd;
  do {
    fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A connection aborted while queued counts as none, so even a blocking listener can yield
  // nullptr and the caller must test for it.
  if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)) return nullptr;
  if (fd < 0) throw new Exception("accept() failed on port %d", port_);
  return new Socket(fd);
}
