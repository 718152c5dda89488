// ProtocolClient: a line-based writer-protocol peer over a loopback socket.
#include "ProtocolClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The word must stand alone or be followed by a space: "OK connected" ends a reply, while "OKAY"
// or "ERROR 5" counts as an ordinary line of it.
bool isFinal(const std::string& line) {
  return line == "OK" || line.rfind("OK ", 0) == 0 || line == "ERR" || line.rfind("ERR ", 0) == 0;
}

}  // namespace

ProtocolClient::ProtocolClient(int port, bool useDoor, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!from.empty()) {
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    // The port stays 0 from the memset, so the kernel picks a free one. The bind has to come
    // before connect(), which would otherwise choose the source address itself.
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<struct sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // The web side takes the whole first line; anything after "TRVP" on it is lost,
  // so the door is the bare word.
  if (useDoor) sendBytes("TRVP\r\n");
}

ProtocolClient::~ProtocolClient() { close(); }

// Resetting the descriptor makes a second call harmless, the destructor's included. Lines already
// in buffered_ survive and can still be read.
void ProtocolClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<std::string> ProtocolClient::greeting(int timeoutSeconds) { return readReply(timeoutSeconds); }

// send() may take only part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL turns a
// closed connection into an error return; without it SIGPIPE could end the test program.
bool ProtocolClient::sendBytes(const std::string& bytes) {
  size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

void ProtocolClient::sendLine(const std::string& line) { sendBytes(line + "\n"); }

// One read may bring several lines or part of one, so buffered_ keeps the rest between calls: from
// "a\r\nb" this returns "a" and leaves "b". On failure `line` is untouched and the unfinished
// piece stays buffered.
bool ProtocolClient::readLine(std::string& line, int timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      line = buffered_.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffered_.erase(0, end + 1);
      return true;
    }
    if (fd_ < 0) return false;
    // Once the time is over, what has arrived is still read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd p = {fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count() > 0 ? left.count() : 0));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char piece[4096];
    ssize_t n = ::read(fd_, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(piece, static_cast<size_t>(n));
  }
}

// The time limit starts anew for each line, so a long reply may take several times that. On a
// time-out or end of stream the lines so far are returned, without a closing one.
std::vector<std::string> ProtocolClient::readReply(int timeoutSeconds) {
  std::vector<std::string> lines;
  std::string line;
  while (readLine(line, timeoutSeconds)) {
    lines.push_back(line);
    if (isFinal(line)) break;
  }
  return lines;
}

// A failed send shows only in the reply. Lines left unread from an earlier reply would be taken as
// the answer to this command.
std::vector<std::string> ProtocolClient::command(const std::string& line, int timeoutSeconds) {
  sendLine(line);
  return readReply(timeoutSeconds);
}

// Discards all pending lines first. readLine() fails alike on time-out and end of stream, so a
// poll without waiting and one more read tell them apart: a closed socket stays readable, a silent
// one does not.
bool ProtocolClient::closedByPeer(int timeoutSeconds) {
  std::string line;
  while (readLine(line, timeoutSeconds)) {
  }
  if (fd_ < 0) return true;
  struct pollfd p = {fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  // A close with bytes of ours unread comes as a reset.
  ssize_t n = ::read(fd_, &c, 1);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string ProtocolClient::readAll(int timeoutSeconds) {
  std::string all;
  // Bytes that readLine() fetched beyond its line come first, and the swap leaves the buffer
  // empty. Unlike in readReply(), one deadline covers the whole read.
  all.swap(buffered_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char piece[4096];
    ssize_t n = ::read(fd_, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(piece, static_cast<size_t>(n));
  }
  return all;
}

std::string ProtocolClient::last(const std::vector<std::string>& reply) {
  return reply.empty() ? std::string() : reply.back();
}
