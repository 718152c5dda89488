// TerminalClient: the built TRVclient on a pseudo-terminal, as a person at a terminal runs it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class TerminalClient {
 public:
  // Starts build/bin/TRVclient with `args` in a session of its own whose
  // controlling terminal (standard input, output and error) is a new
  // pseudo-terminal of 100 columns; with `errorFile`, standard error goes to that
  // file instead. The environment is ClientRunner::environment(env).
  explicit TerminalClient(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                          const std::string& errorFile = "");
  TerminalClient(const TerminalClient&) = delete;
  TerminalClient& operator=(const TerminalClient&) = delete;
  // Kills a client still running.
  ~TerminalClient();

  pid_t pid() const { return pid_; }
  // Collects the terminal's output until it holds `text`; false after `seconds`.
  bool waitFor(const std::string& text, int seconds = 30);
  // Types `text` at the terminal.
  void type(const std::string& text);
  // Waits for the client to end; its exit code, or -1 (killed after `seconds`).
  int finish(int seconds = 60);
  // Everything the terminal showed so far.
  const std::string& output() const { return output_; }

 private:
  // Reads what is there within `ms` milliseconds.
  void collect(int ms);

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};
