// TerminalClient: the built TRVclient on a pseudo-terminal, as a person at a terminal runs it.
#include "TerminalClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "ClientRunner.h"
#include "support/TestInstallation.h"

// Runs the client as a child process on a new pseudo-terminal and drives it from the master side.
// The constructor forks and executes it; afterwards waitFor and finish both pull output through
// collect, which appends to output_, so text seen once stays searchable. finish sets reaped_ when
// it has waited for the child, which keeps the destructor from signalling a pid that the system
// may have given to another process.
TerminalClient::TerminalClient(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               const std::string& errorFile) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
  std::string slaveName = ptsname(master_);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  ioctl(master_, TIOCSWINSZ, &size);

  // Everything the child needs is made before the fork: the test process has threads.
  std::vector<std::string> argvText = {TestInstallation::buildBinDir() + "/TRVclient"};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = ClientRunner::environment(env);
  std::vector<char*> argv, envp;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int error = -1;
  if (!errorFile.empty()) {
    error = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error < 0) throw std::runtime_error("cannot make " + errorFile);
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    setsid();
    // The first terminal a session leader opens becomes its controlling terminal.
    int slave = open(slaveName.c_str(), O_RDWR);
    if (slave < 0) _exit(126);
    dup2(slave, 0);
    dup2(slave, 1);
    // The copy that dup2 puts on descriptor 2 has no close-on-exec flag, so it outlives execve
    // although the file was opened with O_CLOEXEC.
    dup2(error >= 0 ? error : slave, 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers that the child copied from the test process.
    _exit(127);
  }
  if (error >= 0) close(error);
}

TerminalClient::~TerminalClient() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void TerminalClient::collect(int ms) {
  pollfd p{master_, POLLIN, 0};
  while (poll(&p, 1, ms) > 0) {
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;  // EIO once the client has closed the terminal
    output_.append(buffer, static_cast<size_t>(n));
    // Only the first poll waits; later rounds take what is already there.
    ms = 0;
  }
}

bool TerminalClient::waitFor(const std::string& text, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The search covers all output so far, so text that came before the call matches at once.
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    collect(50);
  }
  return true;
}

void TerminalClient::type(const std::string& text) {
  if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot type at the terminal");
  }
}

int TerminalClient::finish(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    // Reading goes on while waiting, because a client that fills the terminal's buffer would block
    // in write and never end.
    collect(20);
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
  }
  reaped_ = true;
  // What the client wrote just before its end may still be unread.
  collect(50);
  // A client ended by a signal gives -1, the same as one that ran out of time.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
