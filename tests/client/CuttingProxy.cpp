// CuttingProxy: a TCP relay to a server that cuts the line after so many bytes.
#include "CuttingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace {

// Relays a single connection on a background thread. The constructor listens and starts relay(),
// which waits for a client, connects to the server and copies bytes both ways until one side ends,
// a write falls short, the byte limit is reached or the destructor sets stop_. Only bytes from the
// client count towards the limit.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

CuttingProxy::CuttingProxy(int serverPort, int64_t cutAfter) : serverPort_(serverPort), cutAfter_(cutAfter) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port; getsockname writes it back into `address` for port_.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 4) != 0 || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("proxy cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { relay(); });
}

CuttingProxy::~CuttingProxy() {
  // relay() sees stop_ within one 100 ms poll; joining before the close keeps the thread from
  // using a closed descriptor.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  close(listenFd_);
}

void CuttingProxy::relay() {
  pollfd wait{listenFd_, POLLIN, 0};
  while (!stop_ && poll(&wait, 1, 100) == 0) {
  }
  if (stop_) return;
  int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(serverPort_);
  if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(client);
    close(server);
    return;
  }
  int64_t fromClient = 0;
  char buffer[16384];
  while (!stop_) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    bool ended = false;
    for (int i = 0; i < 2 && !ended; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      size_t want = sizeof buffer;
      // Never reads past the limit: with cutAfter_ 20000, a full first read takes 16384 bytes and
      // the next at most 3616.
      if (i == 0 && cutAfter_ - fromClient < static_cast<int64_t>(want)) {
        want = static_cast<size_t>(cutAfter_ - fromClient);
      }
      ssize_t n = want == 0 ? 0 : read(fds[i].fd, buffer, want);
      if (n <= 0) {
        ended = true;
        break;
      }
      if (i == 0) fromClient += n;
      int to = i == 0 ? server : client;
      if (write(to, buffer, static_cast<size_t>(n)) != n) ended = true;
      // The last permitted bytes have been written by now; an ordinary end leaves cut_ false.
      if (i == 0 && fromClient >= cutAfter_) {
        cut_ = true;
        ended = true;
      }
    }
    if (ended) break;
  }
  close(client);
  close(server);
}
