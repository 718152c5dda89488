// Process: runs one outside tool as a child and hands its output over line by line.
//
// Every tool the server starts goes through this class. A Process lives on the stack
// of the operation that runs the tool; its destructor guarantees that the child is
// gone (SIGKILL and wait) and that every descriptor it opened is closed.
//
//     Process p(Config::instance().getToolPath("cdrecord"));
//     p.addArg("dev=%s", dev);
//     p.addArg("-inq");
//     p.start(nullptr, false);
//     while (const char* line = p.readLine(0)) { ... }
//     int result = p.getResult();
//
// Results: the exit code 0-255, 1000 + signal for a child ended by a signal, 257 for
// a stopped child, 256 when waiting failed. The child itself exits with 128 when the
// program cannot be executed and with 129 when the working directory cannot be
// entered.
//
// Each child leads a process group of its own, so that terminate() and the
// destructor end the tool's own children with it. While the server stops, no child
// starts unless setNeededToStop() was called (Shutdown).
//
// A Process is used by one thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lang/CFile.h"
#include "lang/String.h"

class LineReader;

class Process {
 public:
  // The cancel request of a child is this followed by its pid.
  static constexpr const char* kCancelFilePrefix = "/tmp/TRVcancel-";
  // Entries of the argument vector, the program path included.
  static constexpr int kMaxArgs = 255;
  // Each argument is formatted into a buffer of this size; longer ones are cut.
  static constexpr int kArgBufferSize = 1024;

  // `program` is copied; a path without "/" is looked up in PATH when started.
  explicit Process(const char* program);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills (SIGKILL, its group) and reaps a child whose result was not collected
  // yet, closes every descriptor still open.
  virtual ~Process();

  // Formats one argument printf-style. With kMaxArgs entries present it throws
  // Exception "Process::addArg: to many args" and adds nothing.
  void addArg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Adds the text as one argument and frees `text` (a String::tmp chain or any
  // temporary String) also when adding throws.
  void addArg(String* text);
  // Splits a configuration value at blanks and tabs and adds each word; no quoting.
  void addArgs(const char* text);

  // Makes `fd` the child's standard input instead of a new pipe. The Process owns
  // `fd` from now on and closes it in the server right after forking.
  void setStdin(int fd);
  // Gives the child `name`=`value` on top of the server's environment. Changing the
  // server's own environment instead would race with the other threads.
  void setEnv(const char* name, const char* value);
  // Lets the child start and run while the server stops: a job records its end with
  // it (the failure mail).
  void setNeededToStop() { neededToStop_ = true; }
  // Copies each line read to the file `path` when the log level is above 9 and the
  // file can be opened (parent directories are created); otherwise to the log.
  void setTraceFile(const char* path);
  // Logs the program and its arguments at level 4.
  void logArgs();

  // Creates the pipes and the child. `workDir` (may be null) is entered by the child;
  // with `separateStderr` the reader reads standard error and standard output stays
  // available through getOutFd(). Throws "outPipe failed", "inPipe failed",
  // "errPipe failed", "fork failed", "server stopped" (Shutdown), or the
  // configuration's lookup errors of logDir.
  void start(const char* workDir, bool separateStderr);

  // The next line of output, or null at its end. The text is owned by the Process
  // and stays valid until the next readLine or getResult. A positive timeout throws
  // TimeoutException ("timeout") when no byte arrives within that many seconds; 0 or less
  // waits without limit. Subclasses call this first and parse the line it returns.
  virtual const char* readLine(int32_t timeoutSeconds);

  // start(nullptr, false), reads all output, returns getResult().
  int run();
  // Waits for the child and returns its result (stored once); -1 when not started.
  int getResult();
  // SIGTERM to an uncollected child's group, then getResult().
  int terminate();
  // Asks an uncollected child to stop without waiting: SIGTERM, or, when the signal
  // cannot be delivered, the file "/tmp/TRVcancel-<pid>" that the server's own tools
  // watch for. The file is made new (never through a link, never an existing one) and
  // removed once the child is collected; a child removes a stale one before its
  // program starts.
  void cancel();
  // Ends the child's standard input.
  void closeStdin();
  // Sends `sig` to the group `pid` leads, or to `pid` alone when it leads none;
  // returns what kill returned.
  static int signalGroup(pid_t pid, int sig);
  // Makes the cancel file of `pid` new, never through a link and never taking over a
  // file somebody else made; its path, "" when it could not be made.
  static std::string makeCancelFile(pid_t pid);
  // Hands the server's read end of standard output to the caller (-1 when none), for
  // another child's standard input: once that child has gone, this one's writes fail
  // instead of blocking on a pipe nobody reads.
  int releaseStdout();

  // One write to the child's standard input / one read of its standard output, both
  // switched to non-blocking mode; they return what write/read returned.
  ssize_t writeNonBlocking(const void* buffer, size_t length);
  ssize_t readNonBlocking(void* buffer, size_t length);
  // Blocks until standard output is readable or standard input is writable.
  void waitIO();
  // True when the reader can return a line without reading.
  bool hasLine() const;

  // The server's read ends of standard output and of standard error (-1 when none).
  int getOutFd() const { return stdoutPipe_[0]; }
  int getErrFd() const { return stderrPipe_[0]; }
  pid_t getPid() const { return pid_; }
  const char* getProgram() const { return argv_[0]; }
  // The argument vector as it will be passed to the program (entry 0 is the path).
  int argCount() const { return argc_; }
  const char* arg(int index) const { return index >= 0 && index < argc_ ? argv_[index] : nullptr; }

 private:
  void appendArg(const char* text);
  void closeFd(int& fd);
  void closeAll();

  int argc_ = 1;
  char* argv_[kMaxArgs + 1] = {};  // owned copies (malloc), null after the last
  pid_t pid_ = -1;
  int result_ = -1;
  int stdinPipe_[2] = {-1, -1};
  int stdoutPipe_[2] = {-1, -1};
  int stderrPipe_[2] = {-1, -1};
  std::vector<std::string> env_;  // "name=value" for the child only
  std::unique_ptr<LineReader> reader_;
  CFile traceFile_;            // none: the log is the trace target
  std::string cancelFile_;     // the cancel file this object made, "" when none
  bool neededToStop_ = false;
};
