// ChildProcess: a program the simulation runs for real (mkisofs), and its output pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "lang/Fd.h"

class ChildProcess {
 public:
  // Starts argv[0] (searched in PATH) with the given arguments; its standard output
  // goes to a pipe read through stdoutFd() when `captureStdout`, else it is shared.
  // Standard error is shared, so that the child's messages reach whoever
  // reads ours, unless `discardStderr`. Throws an Exception when the child cannot
  // be created.
  ChildProcess(const std::vector<std::string>& argv, bool captureStdout, bool discardStderr = false);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed and reaped.
  ~ChildProcess();

  int stdoutFd() const { return out_.get(); }
  // Closes our end of the pipe and waits: the exit status, 128 + signal number for a
  // killed child, 127 when the program could not be run.
  int wait();

 private:
  pid_t pid_ = -1;
  Fd out_;
};
