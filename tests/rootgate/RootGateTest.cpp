// Tests that try to misuse TRVrootGate and setScheduler, the set-user-id root helpers.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/TempDir.h"

namespace {

// The tests run as root or as an ordinary user, and this id stands for somebody else. It serves as
// a group id too.
const uid_t kNobody = 65534;

// The program's path always goes in first as argv[0], so even an empty argument list starts the
// program and reaches its usage check.
ProgramResult gate(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {programPath("TRVrootGate")};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

ProgramResult scheduler(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {programPath("setScheduler")};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

// A child that only waits to be killed, optionally as another user.
class Sleeper {
 public:
  // The default, -1 turned into an unsigned uid_t, is the highest value of the type and means that
  // the child keeps the ids it inherits.
  explicit Sleeper(uid_t uid = static_cast<uid_t>(-1)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // The group has to change first: once setuid has given up root, setgid would be refused. All
      // this runs in the child after fork has returned in the parent, so for a moment the parent
      // can still see the old ids. A test that needs the new ones must wait for them.
      if (uid != static_cast<uid_t>(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0)) _exit(1);
      // pause returns after a handled signal, so the loop keeps the child from running on into the
      // parent's test code.
      for (;;) ::pause();
    }
  }
  // A copy would kill and reap the same process id twice, and by the second time the id could
  // belong to another process.
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  // The id stays reserved until the destructor has waited for the child, so tests may use it for
  // as long as the Sleeper lives.
  pid_t pid_;
};

// Files below /dev/shm lie below /dev without being devices: the traps a caller could lay.
class RootGateTest : public ::testing::Test {
 protected:
  TempDir trapDir_{"/dev/shm/trv-gate-"};
  TempDir awayDir_{"/tmp/trv-gate-"};
  // Members are initialised in the order of their declaration, so these two must stay below the
  // directories whose paths they take.
  std::string trap = trapDir_.path(), away = awayDir_.path();
};

TEST_F(RootGateTest, ListsOnlyWellFormedIdeLines) {
  ProgramResult r = gate({"-listIDEDevices"});
  ASSERT_EQ(r.status, 0) << r.output;
  // Without this directory the kernel offers no IDE list, and the expected answer is success with
  // no output at all.
  if (!std::filesystem::exists("/proc/ide")) {
    EXPECT_EQ(r.output, "");
    return;
  }
  size_t start = 0;
  while (start < r.output.size()) {
    size_t end = r.output.find('\n', start);
    std::string line = r.output.substr(start, end - start);
    char path[64], media[64], driver[64];
    // Each width of 63 leaves room for the closing NUL in a buffer of 64. sscanf returns the
    // number of words it stored, so 3 means that no column is missing.
    EXPECT_EQ(std::sscanf(line.c_str(), "%63s %63s %63s", path, media, driver), 3) << line;
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(std::string(path).rfind("/dev/hd", 0), 0u) << line;
    start = end + 1;
  }
}

TEST_F(RootGateTest, RefusesEveryPathThatIsNotACdDrive) {
  std::string regular = trap + "/regular";
  std::string outsideFile = away + "/file";
  for (const std::string& f : {regular, outsideFile}) {
    FILE* file = std::fopen(f.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  // Both links lie below /dev by name. One leads to a plain file and the other to a device that is
  // no drive, so neither the name nor the kind of the target alone decides the case.
  std::filesystem::create_symlink(regular, trap + "/link-to-file");
  std::filesystem::create_symlink("/dev/null", trap + "/link-to-null");
  std::filesystem::create_directory_symlink(away, trap + "/link-dir");
  // A node of the first SCSI CD-ROM's numbers that no drive answers.
  bool haveNode = ::mknod((trap + "/sr-node").c_str(), S_IFBLK | 0600, makedev(11, 250)) == 0;

  // The list mixes wrong kinds of file with odd spellings. For the entry with "..", substr(1)
  // drops the leading slash of the directory, so the path begins with /dev/ as text but resolves
  // to the file outside it.
  std::vector<std::string> paths = {regular,
                                    trap + "/link-to-file",
                                    trap + "/link-to-null",
                                    trap + "/link-dir/file",
                                    trap,
                                    trap + "/missing",
                                    outsideFile,
                                    "/dev/null",
                                    "/dev/zero",
                                    "/dev/../" + away.substr(1) + "/file",
                                    "/dev/./null",
                                    "/dev//null",
                                    "/dev/",
                                    "/dev",
                                    "dev/null",
                                    "/dev/fd/0",
                                    ""};
  // Making a device node needs privileges. Without them the test goes on with the remaining paths
  // instead of being skipped.
  if (haveNode) paths.push_back(trap + "/sr-node");
  // These are the files that could really change owner. The links need no entry of their own,
  // because their targets are listed here.
  std::vector<std::string> watched = {regular, outsideFile, "/dev/null", "/dev/zero"};
  if (haveNode) watched.push_back(trap + "/sr-node");
  // Runs parallel to watched: owners[i] is the owner of watched[i] before the first call.
  std::vector<uid_t> owners;
  for (const std::string& w : watched) {
    struct stat st;
    ASSERT_EQ(::stat(w.c_str(), &st), 0) << w;
    owners.push_back(st.st_uid);
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The requested owner is an ordinary account's id, so when the tests run as root a wrongly
    // granted request would show as a new st_uid.
    ProgramResult r = gate({"-prepareDevice", "dev=" + path, "uid=" + std::to_string(kNobody)});
    EXPECT_NE(r.status, 0);
    // The prefix shows that the program itself refused. A crash would also give a nonzero status,
    // but not this text.
    EXPECT_NE(r.output.find("TRVrootGate: "), std::string::npos) << r.output;
  }
  // The owners are compared separately from the exit status, since a program could change a file
  // first and report failure afterwards.
  for (size_t i = 0; i < watched.size(); ++i) {
    struct stat st;
    ASSERT_EQ(::stat(watched[i].c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owners[i]) << watched[i] << " changed hands";
  }
}

// Opening some devices has effects of its own (a watchdog starts counting), so a
// node whose numbers no CD/DVD drive uses is refused before it is opened. Major 240
// is reserved for local use: opening a node of it would fail with "cannot open".
TEST_F(RootGateTest, RefusesForeignDeviceNumbersWithoutOpeningThem) {
  std::string node = trap + "/local-char";
  if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(240, 0)) != 0) GTEST_SKIP() << "cannot make device nodes";
  ProgramResult r = gate({"-prepareDevice", "dev=" + node, "uid=0"});
  EXPECT_NE(r.status, 0);
  // The text matters more than the status here: a failed open would also end with a nonzero
  // status.
  EXPECT_NE(r.output.find("is not a CD/DVD drive"), std::string::npos) << r.output;
}

TEST_F(RootGateTest, RefusesBadUserIdsAndArguments) {
  // /dev/null is no drive either, so a row that expects a complaint about the user id also fixes
  // that the id is judged before the device. 4294967295 is (uid_t)-1, which chown takes as "leave
  // the owner alone", and 99999999999 does not fit in 32 bits. 123456789 is well formed and fails
  // only for want of an account.
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"-prepareDevice", "dev=/dev/null", "uid=abc"}, "invalid user id"},
      {{"-prepareDevice", "dev=/dev/null", "uid=-1"}, "invalid user id"},
      {{"-prepareDevice", "dev=/dev/null", "uid="}, "invalid user id"},
      {{"-prepareDevice", "dev=/dev/null", "uid=4294967295"}, "invalid user id"},
      {{"-prepareDevice", "dev=/dev/null", "uid=99999999999"}, "invalid user id"},
      {{"-prepareDevice", "dev=/dev/null", "uid=123456789"}, "no account"},
      {{"-prepareDevice", "dev=/dev/null", "uid= 0"}, "invalid user id"},
      {{"-prepareDevice", "uid=0", "dev=/dev/null"}, "expected dev="},
      {{"-prepareDevice", "dev=/dev/null", "gid=0"}, "expected uid="},
      {{"-prepareDevice", "dev=/dev/null"}, "usage"},
      {{"-prepareDevice", "dev=/dev/null", "uid=0", "extra"}, "usage"},
      {{"-listIDEDevices", "extra"}, "usage"},
      {{"-chown"}, "usage"},
      {{}, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ProgramResult r = gate(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
  }
}

// Installed set-user-id root, the gate must not let a user give a drive to another.
TEST_F(RootGateTest, SetUserIdCopyRefusesAnotherUsersId) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-id copy";
  struct statvfs fs;
  // On such a mount the kernel ignores the set-user-id bit, so the copy would run with the
  // caller's rights and the test would prove nothing.
  if (::statvfs(away.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "nosuid file system";
  std::string copy = away + "/TRVrootGate";
  std::filesystem::copy_file(programPath("TRVrootGate"), copy);
  // The other user needs search permission on the directory to reach the copy inside it.
  ASSERT_EQ(::chmod(away.c_str(), 0755), 0);
  // The leading 4 is the set-user-id bit. The copy was created by root, so it runs with effective
  // id 0 whoever starts it.
  ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
  // The child must change its ids between fork and exec, so this test starts the program by hand
  // and collects its stderr through a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 2);
    // Called by root, setuid changes the real, effective and saved ids together. The exec then
    // raises only the effective and saved ones, so the copy sees a real id of 65534 and a request
    // for 0.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(100);
    ::execl(copy.c_str(), copy.c_str(), "-prepareDevice", "dev=/dev/null", "uid=0", nullptr);
    // Reached only if execl failed. The codes 100 and 101 keep trouble in the setup apart from a
    // refusal by the program.
    _exit(101);
  }
  ::close(fds[1]);
  std::string message;
  char buf[512];
  // read returns 0 only when no write end is open any more, which is why the parent closed its own
  // first. The pipe is emptied before waitpid, as a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_LT(WEXITSTATUS(status), 100) << "the child could not run the copy";
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(message.find("is not the caller's"), std::string::npos) << message;
}

TEST(SetSchedulerTest, GivesRoundRobinToTheCallersOwnProcess) {
  Sleeper own;
  // Linux allows round-robin priorities from 1 to 99, so 97 is valid but close to the top.
  ProgramResult r = scheduler({std::to_string(own.pid()), "RR", "97"});
  // Only this one refusal by the system leads to a skip. Any other failure falls through to the
  // assertion below.
  if (r.status != 0 && r.output.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "this machine allows no real-time class: " << r.output;
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(::sched_getscheduler(own.pid()), SCHED_RR);
  sched_param param{};
  ASSERT_EQ(::sched_getparam(own.pid(), &param), 0);
  EXPECT_EQ(param.sched_priority, 97);
}

TEST(SetSchedulerTest, RefusesOtherUsersAndBadArguments) {
  Sleeper own;
  std::string pid = std::to_string(own.pid());
  // This child exits at once and is reaped, which leaves an id that was valid a moment ago and now
  // names no process.
  pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ::waitpid(gone, nullptr, 0);
  // The first argument is mostly a process the caller may change, so a refusal comes from the one
  // faulty word. The priorities 0 and 100 lie just outside the range 1 to 99. Process id 0 needs a
  // refusal of its own because sched_setscheduler takes it to mean the calling process.
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{pid, "FIFO", "97"}, "only the class RR"},
      {{pid, "rr", "97"}, "only the class RR"},
      {{pid, "RR", "0"}, "invalid priority"},
      {{pid, "RR", "100"}, "invalid priority"},
      {{pid, "RR", "9x"}, "invalid priority"},
      {{pid, "RR", "-5"}, "invalid priority"},
      {{"0", "RR", "97"}, "invalid process id"},
      {{"-1", "RR", "97"}, "invalid process id"},
      {{"12ab", "RR", "97"}, "invalid process id"},
      {{"99999999999", "RR", "97"}, "invalid process id"},
      {{std::to_string(gone), "RR", "97"}, "no process"},
      {{pid, "RR"}, "usage"},
      {{pid, "RR", "97", "more"}, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ProgramResult r = scheduler(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
  }
  EXPECT_EQ(::sched_getscheduler(own.pid()), SCHED_OTHER);

  // Only root can start a process of another user. Returning, rather than skipping, keeps the
  // result of the checks above.
  if (::geteuid() != 0) return;
  Sleeper stranger(kNobody);
  // Let the child drop to the other user before it is examined.
  struct stat st {};
  // The owner of /proc/<pid> follows the effective user id of the process. The loop looks up to
  // 200 times, 10 ms apart, so it gives up after about two seconds. As st starts zeroed, a failed
  // stat leaves owner 0 and does not pass for the new user.
  for (int i = 0; i < 200 && (::stat(("/proc/" + std::to_string(stranger.pid())).c_str(), &st) != 0 || st.st_uid != kNobody); ++i)
    ::usleep(10 * 1000);
  ASSERT_EQ(st.st_uid, kNobody);
  // The caller is root here, whom the kernel would normally let change any process, so the refusal
  // has to come from the program's own check.
  ProgramResult r = scheduler({std::to_string(stranger.pid()), "RR", "97"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("does not belong to the caller"), std::string::npos) << r.output;
  EXPECT_EQ(::sched_getscheduler(stranger.pid()), SCHED_OTHER);
}

// A process whose real user id is the caller's while another of its ids is not (a
// set-user-id program the caller started) is not the caller's to raise.
TEST(SetSchedulerTest, RefusesAProcessWithAnyForeignUserId) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make processes with mixed ids";
  // The real id is 0, the caller's, in all three mixes. The first two make just one of the other
  // ids foreign, so a check that looks at only one of them fails on a row.
  struct Ids {
    uid_t effective, saved;
  } mixes[] = {{kNobody, 0}, {0, kNobody}, {kNobody, kNobody}};
  for (const Ids& ids : mixes) {
    SCOPED_TRACE(std::to_string(ids.effective) + "/" + std::to_string(ids.saved));
    // The child writes one byte after its ids are set, so the parent does not examine it too
    // early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      if (::setresuid(0, ids.effective, ids.saved) != 0) _exit(1);
      ssize_t ignored = ::write(ready[1], "x", 1);
      (void)ignored;
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    // If setresuid failed, the child is gone and no write end is left open. read then returns 0
    // and the assertion fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ProgramResult r = scheduler({std::to_string(pid), "RR", "97"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("does not belong to the caller"), std::string::npos) << r.output;
    EXPECT_EQ(::sched_getscheduler(pid), SCHED_OTHER);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace
