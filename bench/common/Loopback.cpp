// Loopback: sockets on 127.0.0.1 and child processes for the upload benchmarks.
#include "Loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace loopback {

namespace {
// Holds only the pointer, so a name given to setProgramName has to outlive every later call of
// die(); a string literal does.
const char* programName = "bench";
}  // namespace

void setProgramName(const char* name) { programName = name; }

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", programName, text.c_str());
  std::exit(1);
}

// Binds with port 0, which lets the kernel pick an unused port, and reads the choice back with
// getsockname. The socket never listens and is closed again, so the program started next can bind
// the number.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    die("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

int connectTo(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // 200 attempts with 50 ms between them make about ten seconds, enough for a server or socat that
  // was spawned just before. Every attempt takes a new socket, because the state of one is
  // unspecified after a failed connect.
  for (int attempt = 0; attempt < 200; attempt++) {
    // Close-on-exec keeps programs spawned later from inheriting the connection; their copy would
    // hold it open after the close here.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  die("cannot connect to port " + std::to_string(port));
}

void sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    // send may accept fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return, so die() can report it instead of SIGPIPE ending the process.
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) die("send failed");
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// Sends `total` bytes made of repetitions of `block`.
void sendRepeated(int fd, const std::string& block, int64_t total) {
  while (total > 0) {
    // The last piece is a prefix of the block: 2.5 MiB from a 1 MiB block goes out as 1, 1 and 0.5
    // MiB. The block must not be empty, or `total` would never shrink.
    size_t n = static_cast<size_t>(std::min<int64_t>(total, static_cast<int64_t>(block.size())));
    sendAll(fd, block.data(), n);
    total -= static_cast<int64_t>(n);
  }
}

// Reads until a line starting with "OK" or "ERR" arrives; returns that line.
std::string finalLine(int fd, std::string& buffered) {
  for (;;) {
    size_t end;
    // Lines already buffered are used up before the socket is read again; those with another
    // beginning are dropped.
    while ((end = buffered.find('\n')) != std::string::npos) {
      std::string line = buffered.substr(0, end);
      buffered.erase(0, end + 1);
      if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0) return line;
    }
    char piece[4096];
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n <= 0) die("connection closed");
    buffered.append(piece, static_cast<size_t>(n));
  }
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // putenv stores the pointer itself; the strings stay valid because the child has its own copy
    // of them until exec.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execvp needs the closing null pointer. It returns only on failure, and _exit then ends the
    // child without flushing stdio buffers copied from the parent.
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace loopback
