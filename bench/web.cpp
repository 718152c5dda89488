// Web throughput: the status page, the logo and a 1 MiB file, each fetched by wrk with
// "Connection: close" at 16 and 256 connections, from a real TRVserver on simulated
// drives and from nginx serving the same bytes (a copy of the status page captured
// with the same Host and language).
//
//     bench_web [seconds per run (default 3)] [http directory (default: the source tree's)]
//
// Prints requests per second for both, the ratio, the errors, and whether threads or
// descriptors were left behind once the connections ended.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace fs = std::filesystem;

namespace {

int countEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// A GET with the bench's Host and language, answered body only.
std::string fetch(int port, const std::string& path) {
  return run("curl -s -H 'Accept-Language: en' http://127.0.0.1:" + std::to_string(port) + path);
}

struct Result {
  double rps = 0;
  long errors = 0;
};

Result wrk(int port, const std::string& path, int connections, int seconds) {
  int threads = connections < 8 ? connections : 8;
  std::string out = run("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -d" +
                        std::to_string(seconds) + "s -H 'Connection: close' -H 'Accept-Language: en' http://127.0.0.1:" +
                        std::to_string(port) + path + " 2>&1");
  Result r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) r.rps = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)"))) {
    for (int i = 1; i <= 4; i++) r.errors += std::stol(m[i]);
  }
  if (std::regex_search(out, m, std::regex("Non-2xx or 3xx responses: (\\d+)"))) r.errors += std::stol(m[1]);
  if (r.rps == 0) std::fprintf(stderr, "wrk said:\n%s\n", out.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::string http = argc > 2 ? argv[2] : std::string(TRV_SOURCE_DIR) + "/http";
  if (run("command -v wrk").empty() || run("command -v nginx || ls /usr/sbin/nginx").empty()) {
    std::fprintf(stderr, "bench_web needs wrk and nginx (scripts/setup installs them)\n");
    return 1;
  }
  TestInstallation inst;
  std::string dir = inst.root;
  for (const char* sub : {"/nginx", "/www"}) fs::create_directories(dir + sub);
  fs::copy(http, dir + "/http", fs::copy_options::recursive);
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(dir + "/http/1MiB.bin", std::ios::binary) << big;
  // One client at many connections: the caps for one address would refuse it.
  inst.writeSimulatedConfig("httpDir = " + dir + "/http\nmaxConnectionsPerPeer = 4096\n");
  int port = inst.port;
  ::signal(SIGPIPE, SIG_IGN);
  ServerProcess server(inst, {"--fg"});
  if (!server.listening()) {
    std::fprintf(stderr, "the server did not start:\n%s\n", server.output().c_str());
    return 1;
  }
  std::string proc = "/proc/" + std::to_string(server.pid());

  // nginx serves what this server sends: the status page as built for this Host
  // and language, the logo and the big file.
  std::string status = fetch(port, "/status.html");
  std::ofstream(dir + "/www/status.html", std::ios::binary) << status;
  fs::copy_file(dir + "/http/penguin.png", dir + "/www/penguin.png");
  fs::copy_file(dir + "/http/1MiB.bin", dir + "/www/1MiB.bin");
  int nginxPort = freePort();
  std::ofstream(dir + "/nginx/nginx.conf")
      << (::geteuid() == 0 ? "user root root;\n" : "") << "worker_processes auto;\npid " << dir
      << "/nginx/pid;\nerror_log " << dir << "/nginx/error.log;\nevents { worker_connections 4096; }\n"
      << "http {\n  access_log " << dir << "/nginx/access.log;\n  client_body_temp_path " << dir
      << "/nginx;\n  proxy_temp_path " << dir << "/nginx;\n  fastcgi_temp_path " << dir << "/nginx;\n"
      << "  uwsgi_temp_path " << dir << "/nginx;\n  scgi_temp_path " << dir << "/nginx;\n"
      << "  sendfile on;\n  types { text/html html; image/png png; application/octet-stream bin; }\n"
      << "  server { listen 127.0.0.1:" << nginxPort << " backlog=4096; root " << dir << "/www; }\n}\n";
  pid_t nginx = ::fork();
  if (nginx == 0) {
    ::execl("/usr/sbin/nginx", "nginx", "-p", (dir + "/nginx").c_str(), "-c", (dir + "/nginx/nginx.conf").c_str(), "-g",
            "daemon off;", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 50 && fetch(nginxPort, "/penguin.png").empty(); i++) ::usleep(100 * 1000);
  bool same = fetch(nginxPort, "/status.html") == status && fetch(port, "/1MiB.bin") == fetch(nginxPort, "/1MiB.bin");

  // Let the threads of the capture requests end before counting.
  ::sleep(1);
  int threadsBefore = countEntries(proc + "/task");
  int fdsBefore = countEntries(proc + "/fd");

  std::printf("bench_web: %d s per run, %u processors, %d-byte status page, same bytes from both: %s\n", seconds,
              std::thread::hardware_concurrency(), static_cast<int>(status.size()), same ? "yes" : "NO");
  std::printf("%-14s %6s %14s %14s %7s %6s %8s\n", "path", "conns", "TRVserver r/s", "nginx r/s", "ratio", "goal",
              "errors");
  bool allMet = true;
  for (const auto& [path, goal] : std::vector<std::pair<std::string, double>>{
           {"/status.html", 0.5}, {"/penguin.png", 0.8}, {"/1MiB.bin", 0.8}}) {
    for (int connections : {16, 256}) {
      Result ours = wrk(port, path, connections, seconds);
      Result theirs = wrk(nginxPort, path, connections, seconds);
      double ratio = theirs.rps > 0 ? ours.rps / theirs.rps : 0;
      allMet = allMet && ratio >= goal && ours.errors == 0;
      std::printf("%-14s %6d %14.0f %14.0f %7.2f %6.1f %4ld/%-4ld\n", path.c_str(), connections, ours.rps, theirs.rps,
                  ratio, goal, ours.errors, theirs.errors);
      std::fflush(stdout);
    }
  }

  // Every connection thread ends once its peer has gone.
  int threadsAfter = 0;
  int fdsAfter = 0;
  for (int i = 0; i < 100; i++) {
    threadsAfter = countEntries(proc + "/task");
    fdsAfter = countEntries(proc + "/fd");
    if (threadsAfter <= threadsBefore && fdsAfter <= fdsBefore) break;
    ::usleep(100 * 1000);
  }
  std::printf("threads before %d, after %d; descriptors before %d, after %d: %s\n", threadsBefore, threadsAfter,
              fdsBefore, fdsAfter, threadsAfter <= threadsBefore && fdsAfter <= fdsBefore ? "none left" : "LEFT BEHIND");
  std::printf("goals %s\n", allMet ? "met" : "NOT met");

  ::kill(nginx, SIGQUIT);
  ::waitpid(nginx, nullptr, 0);
  return 0;
}
