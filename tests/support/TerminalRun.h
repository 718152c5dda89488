// TerminalRun: runs a program on a new pseudo-terminal and types into it, as a
// person at a terminal would.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

struct ToolRun {
  std::string output;
  int status = -1;
};

// Runs `tool` in a child whose terminal is a new pseudo-terminal; once `prompt`
// shows (or at once when it is empty) types `input` (a "\x04" is the terminal's
// end-of-file key) and collects everything the child writes until it ends.
inline ToolRun runOnTerminal(const std::function<int()>& tool, const std::string& prompt, const std::string& input) {
  ToolRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    int status = tool();
    std::fflush(stdout);
    _exit(status);
  }
  bool typed = false;
  for (int rounds = 0; rounds < 200; ++rounds) {  // at most 20 seconds
    if (!typed && run.output.find(prompt) != std::string::npos) {
      // The child turns the echo off before its prompt; give it the terminal then.
      EXPECT_EQ(::write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
      typed = true;
    }
    struct pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: the child closed the terminal
    run.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
