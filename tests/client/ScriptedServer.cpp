// ScriptedServer: a writer-protocol server on 127.0.0.1 that plays given scripts.
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

// Plays the scripts in order on one background thread, each on the next accepted connection, which
// is closed when its script returns. Scripts can talk through say() and hear(), or let
// greetAndAnswerUntil() handle the opening exchange.
const char ScriptedServer::kGreeting[] = "INFO TRVserver Pro 2.6.4c\nHINT anonymousUse\nHINT maxCopies 4\nOK connected\n";

ScriptedServer::ScriptedServer(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 4) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("scripted server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    for (Script& script : scripts_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      script(c);
      close(c);
    }
  });
}

ScriptedServer::~ScriptedServer() {
  // On Linux this wakes a blocked accept4, so the join can return; a script already running must
  // end by itself.
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
}

void ScriptedServer::say(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a hung-up client into an error return instead of a SIGPIPE that would end
    // the test process.
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ScriptedServer::hear(int fd) {
  std::string line;
  // Reading single bytes leaves whatever follows the line feed for the next read.
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::vector<std::string> ScriptedServer::greetAndAnswerUntil(int fd, const std::string& word) {
  std::vector<std::string> heard;
  hear(fd);  // the door request
  say(fd, kGreeting);
  for (;;) {
    std::string line = hear(fd);
    if (line.empty()) return heard;
    heard.push_back(line);
    // The matching line goes unanswered, so its reply is up to the script; with `word` "PUT", both
    // "PUT" and "PUT x" match.
    if (line.substr(0, line.find(' ')) == word) return heard;
    say(fd, "OK\n");
  }
}
