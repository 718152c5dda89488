// Tests of Process: arguments, results, output, tracing, signals, clean-up and cancel.
#include "proc/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "support/ToolSandbox.h"

namespace {

// Takes over the caught exception: the returned text is built before owned deletes the object, so
// the caller must not use e afterwards.
std::string exceptionText(Exception* e) {
  std::unique_ptr<Exception> owned(e);
  return owned->text();
}

// Each open descriptor is one entry of /proc/self/fd; only "." and ".." begin with a dot and are
// skipped.
int openDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (struct dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// Reads until readLine returns nullptr at the end of the output. The 10 limits the wait for each
// line, not for the whole output, and a timeout leaves as an Exception that the caller must
// handle.
std::vector<std::string> readAll(Process& p) {
  std::vector<std::string> lines;
  while (const char* line = p.readLine(10)) lines.emplace_back(line);
  return lines;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ToolSandbox::processWide(); }
  // The log is shared by all tests of the process. Some raise its level to 4, 9 or 10, so it is
  // set back to 1 after each one.
  void TearDown() override { theLog().setLevel(1); }
};

TEST_F(ProcessTest, ArgumentVectorHoldsAtMost255EntriesAndReachesTheChild) {
  Process p("/bin/sh");
  p.addArg("-c");
  // addArg treats its first parameter as a printf format, so longer or foreign text goes in
  // through "%s".
  p.addArg("%s", "for a in \"$@\"; do echo \"<$a>\"; done");
  p.addArg("sh");
  std::string longArg(2000, 'x');
  p.addArg("%s", longArg.c_str());
  p.addArg(String::tmp.append("n=")->append(42));
  while (p.argCount() < Process::kMaxArgs) p.addArg("%d", p.argCount());
  EXPECT_EQ(p.argCount(), 255);
  try {
    p.addArg("one too many");
    FAIL() << "the 256th entry was accepted";
  } catch (Exception* e) {
    EXPECT_EQ(exceptionText(e), "Process::addArg: to many args");
  }
  EXPECT_EQ(p.argCount(), 255);
  // Entries 0 to 254 are in use, and the slot behind them holds the null pointer that ends an
  // argument vector for exec.
  EXPECT_EQ(p.arg(255), nullptr);

  p.start(nullptr, false);
  std::vector<std::string> lines = readAll(p);
  EXPECT_EQ(p.getResult(), 0);
  // The program, "-c", the script and "sh" fill entries 0 to 3 and are not part of "$@". Entries 4
  // to 254 are echoed, which makes 251 lines.
  ASSERT_EQ(lines.size(), 255u - 4u);
  // An argument is cut to 1023 characters when it is formatted, so the 2000 characters arrive
  // shortened but without an error.
  EXPECT_EQ(lines[0], "<" + std::string(1023, 'x') + ">");
  EXPECT_EQ(lines[1], "<n=42>");
  // The filling loop passes the count before each addition, so the text of an entry equals its
  // index, up to 254 in the last one.
  EXPECT_EQ(lines.back(), "<254>");
}

TEST_F(ProcessTest, AddArgsSplitsAtBlanksAndTabs) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"  -a\t-b  c ", {"-a", "-b", "c"}},
      {"", {}},
      {" \t  ", {}},
      {"-disable-deep-relocation", {"-disable-deep-relocation"}},
  };
  for (const Case& c : cases) {
    Process p("/bin/true");
    p.addArgs(c.text);
    std::vector<std::string> words;
    // Entry 0 is the program itself, so the words start at 1. A text of blanks only must add no
    // empty entry.
    for (int i = 1; i < p.argCount(); ++i) words.emplace_back(p.arg(i));
    EXPECT_EQ(words, c.words) << "text <" << c.text << ">";
  }
}

TEST_F(ProcessTest, ResultsOfTheChildsOwnMakingAndOfSignals) {
  {
    Process p("/nonexistent/tool");
    p.start(nullptr, false);
    EXPECT_EQ(p.readLine(10), nullptr);
    // The fork succeeds and only the child finds out that the tool cannot be executed. It ends
    // with 128, and the reader just sees the end of the output.
    EXPECT_EQ(p.getResult(), 128);
  }
  {
    Process p("/bin/pwd");
    p.start("/nonexistent/dir", false);
    EXPECT_EQ(p.readLine(10), nullptr);
    // 129 tells a working directory that cannot be entered from a tool that cannot be executed.
    EXPECT_EQ(p.getResult(), 129);
  }
  {
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("exit 7");
    EXPECT_EQ(p.run(), 7);
  }
  {
    Process p("sleep");  // found in PATH
    p.addArg("30");
    p.start(nullptr, false);
    ASSERT_EQ(::kill(p.getPid(), SIGKILL), 0);
    // A child ended by a signal gives 1000 plus the signal number, here 1000 + 9. Exit codes stop
    // at 255, so the two ranges cannot meet.
    EXPECT_EQ(p.getResult(), 1009);
  }
  {
    Process p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    EXPECT_EQ(p.terminate(), 1015);
    // A child can be waited for only once, so the result of terminate has to be kept for later
    // calls.
    EXPECT_EQ(p.getResult(), 1015);  // stored once
  }
  Process never("/bin/true");
  // Without a start there is no child to wait for, and the result is -1.
  EXPECT_EQ(never.getResult(), -1);
}

TEST_F(ProcessTest, WorkingDirectoryStdinAndSeparatedStderr) {
  ToolSandbox box;
  Process p("/bin/sh");
  p.addArg("-c");
  p.addArg("pwd; read x; echo \"got $x\"; echo oops >&2");
  // With true as second argument standard error and standard output go to separate descriptors;
  // with false readLine delivers the standard output.
  p.start(box.dir.c_str(), true);
  const char* text = "hello\n";
  // The six bytes include the newline, which the shell's read needs to finish its line.
  ASSERT_EQ(p.writeNonBlocking(text, 6), 6);
  p.closeStdin();
  // Standard error is what the reader sees; standard output stays on getOutFd.
  std::vector<std::string> errors = readAll(p);
  EXPECT_EQ(errors, std::vector<std::string>{"oops"});
  // Standard output is drained only after standard error has ended. That works because these few
  // bytes fit into the pipe; a child writing more than the pipe holds would block and never close
  // its standard error.
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(p.getOutFd(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(out, box.dir + "\ngot hello\n");
  EXPECT_EQ(p.getResult(), 0);
}

TEST_F(ProcessTest, SetEnvReachesOnlyTheChild) {
  ::setenv("TRV_PROCESS_TEST", "server", 1);
  Process p("/bin/sh");
  p.addArg("-c");
  p.addArg("echo \"$MKISOFS $TRV_PROCESS_TEST\"");
  p.setEnv("MKISOFS", "/first");
  // The second value for a name replaces the first, and a value set here also wins over one
  // inherited from the server's own environment.
  p.setEnv("MKISOFS", "/opt/mkisofs");
  p.setEnv("TRV_PROCESS_TEST", "child");
  p.start(nullptr, false);
  EXPECT_EQ(readAll(p), std::vector<std::string>{"/opt/mkisofs child"});
  EXPECT_EQ(p.getResult(), 0);
  EXPECT_STREQ(std::getenv("TRV_PROCESS_TEST"), "server");
  // The variable must be absent from the environment the tests run in, as this line reads the
  // parent's own.
  EXPECT_EQ(std::getenv("MKISOFS"), nullptr);
  ::unsetenv("TRV_PROCESS_TEST");
}

TEST_F(ProcessTest, SetStdinFeedsOneToolIntoAnother) {
  Process source("/bin/echo");
  source.addArg("piped text");
  source.start(nullptr, true);
  Process sink("/bin/cat");
  // The duplicate gives sink a descriptor of its own for the same pipe, while source keeps the one
  // it opened.
  sink.setStdin(::dup(source.getOutFd()));
  sink.start(nullptr, false);
  EXPECT_EQ(readAll(sink), std::vector<std::string>{"piped text"});
  EXPECT_EQ(sink.getResult(), 0);
  EXPECT_EQ(source.getResult(), 0);
}

TEST_F(ProcessTest, TraceGoesToTheLogUpToLevel9AndToTheFileAbove) {
  ToolSandbox box;
  // Neither traces nor deep exists yet, so tracing at level 10 has to create both directories.
  std::string tracePath = box.dir + "/traces/deep/job1";
  theLog().setLevel(9);
  {
    Process p("/bin/echo");
    p.addArg("to the log");
    p.setTraceFile(tracePath.c_str());
    p.start(nullptr, false);
    readAll(p);
    char expected[64];
    // Log lines carry an S and the pid padded to five digits: pid 42 gives "S00042 to the log". In
    // the trace file the same output appears without a prefix.
    std::snprintf(expected, sizeof expected, "S%05d to the log", static_cast<int>(p.getPid()));
    EXPECT_NE(ToolSandbox::logText().find(expected), std::string::npos);
    // At level 9 the log alone takes the trace; the file must not even be created.
    EXPECT_NE(::access(tracePath.c_str(), F_OK), 0);
    p.getResult();
  }
  theLog().setLevel(10);
  {
    Process p("/bin/sh");
    p.addArg("-c");
    p.addArg("echo one; echo two");
    p.setTraceFile(tracePath.c_str());
    p.start(nullptr, false);
    readAll(p);
    p.getResult();
    EXPECT_EQ(fileContents(tracePath), "one\ntwo\n");
  }
}

TEST_F(ProcessTest, ProgressMarkersOfTheChild) {
  Config& config = Config::instance();
  std::string childs = config.getActiveValue(ConfigKey::logDir).str() + "/childs/";
  // Naming Process::start in the debug list makes each child write its progress to a file named
  // after its pid. The config is a shared instance, so the list is cleared again further down.
  config.debug = "Server,Process::start";
  pid_t ran, failed;
  {
    Process p("/bin/true");
    p.start(nullptr, false);
    ran = p.getPid();
    p.getResult();
  }
  {
    Process p("/nonexistent/tool");
    p.start(nullptr, false);
    failed = p.getPid();
    EXPECT_EQ(p.getResult(), 128);
  }
  config.debug.clear();
  pid_t quiet;
  {
    Process p("/bin/true");
    p.start(nullptr, false);
    quiet = p.getPid();
    p.getResult();
  }
  EXPECT_EQ(fileContents(childs + std::to_string(ran)), "1\n2\n3\n4\n");
  // The fifth marker is written only when exec has failed. After a successful exec the child's own
  // code is gone, so the file of /bin/true ends at 4.
  EXPECT_EQ(fileContents(childs + std::to_string(failed)), "1\n2\n3\n4\n5\n");
  EXPECT_NE(::access((childs + std::to_string(quiet)).c_str(), F_OK), 0);
}

TEST_F(ProcessTest, LogArgsWritesOneLinePerArgument) {
  theLog().setLevel(4);
  Process p("/bin/echo");
  p.addArg("first-unique-arg");
  p.addArg("second");
  p.logArgs();
  std::string log = ToolSandbox::logText();
  EXPECT_NE(log.find("Process: </bin/echo>"), std::string::npos);
  EXPECT_NE(log.find("       1: <first-unique-arg>"), std::string::npos);
  EXPECT_NE(log.find("       2: <second>"), std::string::npos);
}

TEST_F(ProcessTest, DestructionLeavesNoChildAndNoDescriptor) {
  int before = openDescriptors();
  pid_t pid;
  {
    Process p("/bin/sleep");
    p.addArg("30");
    // Separate standard error makes the process hold an additional descriptor, so that one has to
    // be closed by the destructor too.
    p.start(nullptr, true);
    pid = p.getPid();
    EXPECT_GT(openDescriptors(), before);
  }
  EXPECT_EQ(openDescriptors(), before);
  errno = 0;
  // ECHILD shows that the destructor has already collected the child. A zombie would still be
  // found here, and kill with signal 0 would still succeed on it.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::kill(pid, 0), 0);
}

// True while `pid` runs (a zombie has ended).
bool running(pid_t pid) {
  // The e opens the file close-on-exec, so a tool started meanwhile would not inherit it.
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (f == nullptr) return false;
  char text[512] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::string stat(text, n);
  // The command name stands in parentheses and may itself contain blanks or parentheses, so the
  // last one is searched. In "123 (sleep) S 1" it is at index 10 and the state letter two further,
  // at 12.
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A tool's own children (growisofs runs mkisofs) end with it, whether it is
// terminated or its Process is destroyed.
TEST_F(ProcessTest, TerminateAndDestructionEndTheToolsOwnChildrenToo) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "terminated");
    pid_t grandchild = -1;
    {
      Process p("/bin/sh");
      p.addArg("-c");
      // The shell prints the pid of its background sleep and then waits, so shell and sleep are
      // both running when the end comes.
      p.addArg("sleep 30 & echo $!; wait");
      p.start(nullptr, false);
      const char* line = p.readLine(10);
      ASSERT_NE(line, nullptr);
      grandchild = static_cast<pid_t>(std::atoi(line));
      ASSERT_TRUE(running(grandchild));
      // In the other round nothing is called here; leaving the block destroys p, which must have
      // the same effect.
      if (!destroy) {
        EXPECT_EQ(p.terminate(), 1015);
      }
    }
    // The grandchild is not a child of the test, so waitpid cannot be used. It is polled instead,
    // at most 200 times 10 ms, about two seconds.
    for (int i = 0; i < 200 && running(grandchild); ++i) ::usleep(10 * 1000);
    EXPECT_FALSE(running(grandchild));
  }
}

TEST_F(ProcessTest, ChildGetsNoForeignDescriptorAndNoBlockedOrIgnoredSignal) {
  int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // Descriptors 0 to 2 belong to every child, so only a number from 3 on can show a leak.
  ASSERT_GE(leaky, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore = {}, oldPipe = {};
  // Ignored signals and the signal mask both survive exec, so a tool would inherit them from the
  // server unless start resets them in the child.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &oldPipe);

  Process shell("/bin/sh");
  shell.addArg("-c");
  shell.addArg("[ -e /proc/self/fd/%d ] && echo leaked || echo clean", leaky);
  shell.start(nullptr, false);
  std::vector<std::string> lines = readAll(shell);
  shell.getResult();
  // Not through a shell: shells reset their signal mask themselves.
  Process grep("/bin/grep");
  grep.addArg("-E");
  grep.addArg("^Sig(Blk|Ign)");
  grep.addArg("/proc/self/status");
  grep.start(nullptr, false);
  for (const std::string& line : readAll(grep)) lines.push_back(line);
  grep.getResult();

  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(leaky);
  // The signal settings are restored before the first assertion, as a failing ASSERT returns at
  // once and would leave them changed for later tests. One line comes from the shell and two from
  // grep.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "clean");
  EXPECT_EQ(lines[1], "SigBlk:\t0000000000000000");
  EXPECT_EQ(lines[2], "SigIgn:\t0000000000000000");
}

TEST_F(ProcessTest, CancelOfAChildWithOtherRightsLeavesTheCancelFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id helper";
  ToolSandbox box;
  // A set-user-id copy of setpriv turns the child fully into root, so an
  // unprivileged server cannot signal it.
  std::string helper = box.dir + "/setpriv";
  // The copy belongs to root because the test runs as root. The mode is set after copying, since
  // 4755 is what makes the helper run with its owner's rights.
  ASSERT_EQ(std::system(("cp /usr/bin/setpriv " + helper + " && chmod 4755 " + helper).c_str()), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The forked process plays the unprivileged server. The test itself remains root and can inspect
  // and kill the helper afterwards.
  pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    ::close(report[0]);
    // The group has to change first: once the user id 0 is given up, the process may no longer
    // change its group ids.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    Process* p = new Process(helper.c_str());  // never destroyed: its destructor would wait
    p->addArg("--reuid=0");
    p->addArg("--regid=0");
    p->addArg("--clear-groups");
    p->addArg("/bin/sleep");
    p->addArg("30");
    p->start(nullptr, false);
    ::usleep(300 * 1000);  // until setpriv has become root
    p->cancel();
    pid_t pid = p->getPid();
    ssize_t ignored = ::write(report[1], &pid, sizeof pid);
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  // The parent has closed its own write end, so if the tester dies early this read returns 0 and
  // fails instead of blocking.
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  int status = 0;
  ::waitpid(tester, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string cancelFile = "/tmp/TRVcancel-" + std::to_string(child);
  EXPECT_EQ(::access(cancelFile.c_str(), F_OK), 0);
  // Signal 0 sends nothing and only checks that the process exists.
  EXPECT_EQ(::kill(child, 0), 0) << "the child was signalled after all";
  ::kill(child, SIGKILL);
  ::unlink(cancelFile.c_str());
}

TEST_F(ProcessTest, CancelFileIsNeverPlantedAndGoesWithTheChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id helper";
  ToolSandbox box;
  std::string helper = box.dir + "/setpriv";
  ASSERT_EQ(std::system(("cp /usr/bin/setpriv " + helper + " && chmod 4755 " + helper).c_str()), 0);
  std::string target = "/tmp/TRVcancel-target-" + std::to_string(::getpid());
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t tester = ::fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    ::close(report[0]);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    Process p(helper.c_str());
    // The helper sleeps for just one second, so the getResult below sees it end by itself; nobody
    // here has the right to signal it.
    for (const char* a : {"--reuid=0", "--regid=0", "--clear-groups", "/bin/sleep", "1"}) p.addArg("%s", a);
    p.start(nullptr, false);
    ::usleep(300 * 1000);
    std::string cancelFile = "/tmp/TRVcancel-" + std::to_string(p.getPid());
    // A link planted where the request goes must not lead the server's write elsewhere.
    char results[3];
    results[0] = ::symlink(target.c_str(), cancelFile.c_str()) == 0 ? 1 : 0;
    p.cancel();
    // The byte stays 1 only if the link could be planted and the cancel did not create its target.
    results[0] = results[0] && ::access(target.c_str(), F_OK) != 0 ? 1 : 0;
    ::unlink(cancelFile.c_str());
    // With the link out of the way the same request must now succeed in making its file.
    p.cancel();
    results[1] = ::access(cancelFile.c_str(), F_OK) == 0 ? 1 : 0;
    p.getResult();
    // The pid is free again: a later child of that pid must not find the request.
    results[2] = ::access(cancelFile.c_str(), F_OK) != 0 ? 1 : 0;
    ssize_t ignored = ::write(report[1], results, sizeof results);
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  char results[3] = {};
  ASSERT_EQ(::read(report[0], results, sizeof results), static_cast<ssize_t>(sizeof results));
  ::close(report[0]);
  int status = 0;
  ::waitpid(tester, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(results[0]) << "a planted link is not followed";
  EXPECT_TRUE(results[1]) << "the request is made when the signal cannot be sent";
  EXPECT_TRUE(results[2]) << "and removed when the child has been collected";
  ::unlink(target.c_str());
}

TEST_F(ProcessTest, CancelOfOwnChildSendsTerm) {
  Process p("/bin/sleep");
  p.addArg("30");
  p.start(nullptr, false);
  p.cancel();
  // The server may signal a child with its own rights, so the child ends by SIGTERM, 1000 + 15,
  // and no cancel file is needed.
  EXPECT_EQ(p.getResult(), 1015);
  EXPECT_NE(::access(("/tmp/TRVcancel-" + std::to_string(p.getPid())).c_str(), F_OK), 0);
}

TEST_F(ProcessTest, ReadTimeoutSurfacesAsException) {
  Process p("/bin/sleep");
  p.addArg("30");
  p.start(nullptr, false);
  try {
    p.readLine(1);
    FAIL() << "no timeout";
  } catch (Exception* e) {
    EXPECT_EQ(exceptionText(e), "timeout");
  }
  // A timeout only ends the waiting. The child is still running and is ended here.
  EXPECT_EQ(p.terminate(), 1015);
}

}  // namespace
