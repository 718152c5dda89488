// ChildProcess: fork and exec with one optional pipe.
#include "sim/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "lang/Exception.h"
#include "lang/FileUtil.h"

// Starts a program and sees it through to its exit status. The constructor forks, and the parent
// keeps just the read end of the pipe. wait() closes that end and reaps the child; the destructor
// kills and reaps one that was not waited for. pid_ is above 0 only while there is a child to
// reap.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool captureStdout, bool discardStderr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (captureStdout && ::pipe2(fds, O_CLOEXEC) != 0)
    throw new Exception("cannot create a pipe: %s", errnoText(errno).c_str());
  pid_ = ::fork();
  if (pid_ < 0) {
    // close() may change errno, so the reason fork() failed is kept first.
    int err = errno;
    if (captureStdout) {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    throw new Exception("cannot start %s: %s", argv[0].c_str(), errnoText(err).c_str());
  }
  if (pid_ == 0) {
    // The copy made by dup2() stays open across exec, while the O_CLOEXEC originals close there.
    if (captureStdout) ::dup2(fds[1], 1);
    if (discardStderr) {
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    // _exit() skips the exit handlers and stdio buffers inherited from the parent, which exit()
    // would run and flush a second time.
    _exit(127);
  }
  if (captureStdout) {
    ::close(fds[1]);
    out_.reset(fds[0]);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

int ChildProcess::wait() {
  // Closing first keeps a child that is still writing from blocking forever on a full pipe.
  out_.reset();
  if (pid_ <= 0) return 127;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return 127;
    }
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}
