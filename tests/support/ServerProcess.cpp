// ServerProcess: starts, watches and ends a real server for a test.
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

enum class Probe { kRefused, kServed, kDropped };

// One connection that says nothing and ends its side at once, exactly what a
// plain "does the port accept" look does. The port opens before the configuration
// is read and the drives are looked at, and the connection waits in the backlog
// until then; the server closes its end only once its accept loop runs, so the
// end of stream says the server is really serving.
Probe probeServer(int port, std::chrono::steady_clock::time_point deadline) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Probe::kRefused;
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Probe::kRefused;
  }
  ::shutdown(fd, SHUT_WR);
  Probe result = Probe::kDropped;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    char piece[512];
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;  // whatever it answers, the end of stream follows
    if (n == 0) result = Probe::kServed;
    break;
  }
  ::close(fd);
  return result;
}

}  // namespace

ServerProcess::ServerProcess(const TestInstallation& inst, std::vector<std::string> args,
                             std::map<std::string, std::string> extraEnv) {
  if (args.empty()) args = {"--fg", "--stdout"};
  std::string program = TestInstallation::buildBinDir() + "/TRVserver";
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = inst.environment();
  for (auto& [key, value] : extraEnv) env[key] = value;
  std::vector<std::string> envText;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (env.count(key) == 0) envText.push_back(entry);
  }
  for (auto& [key, value] : env) envText.push_back(key + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  pid_ = child;
  reader_ = std::thread([this, fd = out[0]] { collect(fd); });

  // Generous: a sanitizer build on two busy cores may take long over its start.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    Probe probe = probeServer(inst.port, deadline);
    if (probe == Probe::kServed) {
      listening_ = true;
      break;
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped(status);
      break;
    }
    if (probe == Probe::kRefused) ::usleep(50 * 1000);
  }
}

ServerProcess::~ServerProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(10)) == -1) {
      ::kill(pid_, SIGKILL);
      wait(std::chrono::seconds(10));
    }
  }
  if (reader_.joinable()) reader_.join();
}

void ServerProcess::signal(int sig) const {
  if (!reaped_) ::kill(pid_, sig);
}

int ServerProcess::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped(status);
      return status;
    }
    ::usleep(20 * 1000);
  }
  return -1;
}

void ServerProcess::reaped(int status) {
  reaped_ = true;
  status_ = status;
  // The reader may not have taken the last lines from the pipe yet. A tool the server
  // started could keep the pipe open, so the wait is bounded.
  std::unique_lock<std::mutex> guard(outputLock_);
  outputEnded_.wait_for(guard, std::chrono::seconds(10), [this] { return endOfOutput_; });
}

void ServerProcess::collect(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> guard(outputLock_);
    output_.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  std::lock_guard<std::mutex> guard(outputLock_);
  endOfOutput_ = true;
  outputEnded_.notify_all();
}

std::string ServerProcess::output() const {
  std::lock_guard<std::mutex> guard(outputLock_);
  return output_;
}

bool ServerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (output().find(text) != std::string::npos) return true;
    ::usleep(20 * 1000);
  } while (std::chrono::steady_clock::now() < deadline);
  return output().find(text) != std::string::npos;
}
