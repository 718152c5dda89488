// ProgramRunner: runs one of the system's programs as a child and collects its output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BuildSettings.h"

struct ProgramResult {
  int status = -1;     // exit status, or 128 + signal for a killed child
  std::string output;  // standard output and standard error as they interleaved
};

inline std::string programPath(const std::string& name) { return std::string(TRV_BINARY_DIR) + "/bin/" + name; }

// Runs `argv` with `env` added to the environment and standard input read from
// `stdinPath` (/dev/null when empty). A child still running after `timeoutSeconds`
// is killed, so that a hanging program fails its test instead of stopping the run.
inline ProgramResult runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                                const std::string& stdinPath = "", int timeoutSeconds = 60) {
  ProgramResult result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [key, value] : env) ::setenv(key.c_str(), value.c_str(), 1);
    int in = ::open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
    if (in < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ::close(fds[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p{fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, killed ? 1000 : static_cast<int>(left.count()));
    if (ready == 0) {
      if (killed) break;  // grandchildren may hold the pipe open
      continue;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs a shell command line (for pipelines such as mkisofs | cdrecord).
inline ProgramResult runShell(const std::string& command, const std::map<std::string, std::string>& env = {},
                              int timeoutSeconds = 60) {
  return runProgram({"/bin/sh", "-c", command}, env, "", timeoutSeconds);
}
