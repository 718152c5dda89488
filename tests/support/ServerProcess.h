// ServerProcess: a real build/bin/TRVserver --fg --stdout running on a TestInstallation.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestInstallation.h"

class ServerProcess {
 public:
  // Starts the server and waits until it serves the installation's port, its
  // configuration read and its drives detected (or until it exits, which a test may
  // expect). The wait makes one connection, which ends without a request. `args` replace "--fg --stdout" when given;
  // `extraEnv` is added to the installation's environment.
  explicit ServerProcess(const TestInstallation& inst, std::vector<std::string> args = {},
                         std::map<std::string, std::string> extraEnv = {});
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  // Ends the server (SIGTERM, then SIGKILL after 10 seconds).
  ~ServerProcess();

  pid_t pid() const { return pid_; }
  // True once the server has answered the start's connection.
  bool listening() const { return listening_; }
  // Sends a signal to the server process.
  void signal(int sig) const;
  // Waits for the process to end and for the last of its output; returns its wait
  // status, or -1 on time-out.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Everything the server wrote to standard output and error so far.
  std::string output() const;
  // Waits until the output contains `text`; false on time-out.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void reaped(int status);
  void collect(int fd);

  pid_t pid_ = -1;
  bool listening_ = false;
  bool reaped_ = false;
  int status_ = 0;
  mutable std::mutex outputLock_;
  std::condition_variable outputEnded_;
  std::string output_;        // guarded by outputLock_
  bool endOfOutput_ = false;  // guarded by outputLock_
  std::thread reader_;
};
