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

#include <cstring>
#include <stdexcept>

namespace {

bool portAccepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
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

  for (int i = 0; i < 400; ++i) {
    if (portAccepts(inst.port)) {
      listening_ = true;
      break;
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = status;
      break;
    }
    ::usleep(50 * 1000);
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
      reaped_ = true;
      status_ = status;
      return status;
    }
    ::usleep(20 * 1000);
  }
  return -1;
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
