// WebFixture: a process-wide configuration over a small web directory, and one HTTP
// exchange with the web server over a real socket pair.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Socket.h"
#include "support/ProtocolClient.h"
#include "web/HTTPServer.h"

namespace webtest {

// The directory of the process-wide configuration: etc/config, log/, spool/ and
// http/, made before anything builds the configuration and kept for the whole run.
inline const std::string& root() {
  static const std::string path = [] {
    char pattern[] = "/tmp/trv-web-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    std::string base = made;
    for (const char* dir : {"/etc", "/log", "/spool", "/http"}) std::filesystem::create_directories(base + dir);
    std::ofstream(base + "/etc/config") << "logDir = " << base << "/log\nspoolDir = " << base
                                        << "/spool\nhttpDir = " << base << "/http\nportNo = 12411\n"
                                        << "logoURL = http://@SERVER@:@PORT@/logo.png\nhistoryLength = 3\n";
    std::ofstream(base + "/etc/config-root") << "user = root\ngroup = root\n";
    ::setenv("TRVserverConfig", (base + "/etc/config").c_str(), 1);
    Config::instance();
    return base;
  }();
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root(), ignored);
    });
    return true;
  }();
  (void)removedAtExit;
  return path;
}

inline std::string httpDir() { return root() + "/http"; }

// Writes `content` to `name` below the web directory, making its directories.
inline void writeWebFile(const std::string& name, const std::string& content) {
  std::filesystem::path path = httpDir() + "/" + name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sends `request` (then ends the sending side unless `keepOpen`) to a web server
// answering on the other end of a socket pair; returns all it answered.
inline std::string exchange(const std::string& request, bool keepOpen = false) {
  root();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return "socketpair failed";
  std::thread server([fd = fds[1]] {
    Socket socket(fd);
    try {
      HTTPServer(socket).run();
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
    socket.close(0);
  });
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::write(fds[0], request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (!keepOpen) ::shutdown(fds[0], SHUT_WR);
  std::string answer;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  server.join();
  ::close(fds[0]);
  return answer;
}

// The part of an answer after its header.
inline std::string bodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

inline std::string statusLineOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// One whole HTTP exchange with a running server on 127.0.0.1:`port`: all it
// answered, its line ends made "\n".
inline std::string ask(int port, const std::string& request) {
  ProtocolClient client(port, false);
  client.sendBytes(request);
  std::string all;
  for (std::string line; client.readLine(line, 20);) all += line + "\n";
  return all;
}

// The body of what ask() answered.
inline std::string askedBody(int port, const std::string& request) {
  std::string all = ask(port, request);
  size_t end = all.find("\n\n");
  return end == std::string::npos ? "" : all.substr(end + 2);
}

}  // namespace webtest
