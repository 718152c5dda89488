// Tests of the program entry: names, usage, pid file, signals, the accept loop.
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FileContents.h"
#include "support/ProtocolClient.h"
#include "support/RunAs.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  int status = -1;
  std::string out;
};

// Runs `program` with `args` (and the installation's environment) to its end. The
// output goes through a file: a daemon's background child keeps its standard output,
// and a pipe would then never end.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const TestInstallation* inst = nullptr) {
  char outPath[] = "/tmp/trvout.XXXXXX";
  int fd = ::mkstemp(outPath);
  ::close(fd);
  std::string command;
  if (inst != nullptr)
    for (auto& [key, value] : inst->environment()) command += key + "='" + value + "' ";
  command += "'" + program + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += std::string(" </dev/null >") + outPath + " 2>&1";
  ProgramRun run;
  run.status = std::system(command.c_str());
  run.out = fileContents(outPath);
  ::unlink(outPath);
  return run;
}

std::string bin(const char* name) { return TestInstallation::buildBinDir() + "/" + name; }

// True once the file `relativePath` of `inst` holds `text`; a server writes its log
// while the test goes on, so this gives it five seconds.
bool fileShows(const TestInstallation& inst, const std::string& relativePath, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    if (inst.readFile(relativePath).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

const char* const kUsage =
    "TRVserver Pro 2.6.4c\n"
    "Usage: %s [options]\n"
    "\t--fg\t\tdo not go to the background\n"
    "\t--stdout\twrite the log to stdout\n"
    "\n";

std::string usageFor(const std::string& program) {
  char text[1024];
  std::snprintf(text, sizeof text, kUsage, program.c_str());
  return text;
}

TEST(ProgramNames, UsageAndExitStatuses) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int exitStatus;
    std::string output;
  };
  const Case cases[] = {
      {bin("TRVserver"), {"--fg", "--help"}, 0, usageFor(bin("TRVserver"))},
      {bin("TRVserver"), {"extra"}, 0, usageFor(bin("TRVserver"))},
      {bin("TRVpasswd"), {}, 1, "Usage: " + bin("TRVpasswd") + " <userid>\n"},
      {bin("TRVuseradd"), {}, 1, "Usage: " + bin("TRVuseradd") + " <userid>\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = runProgram(c.program, c.args);
    ASSERT_TRUE(WIFEXITED(run.status)) << c.program;
    EXPECT_EQ(WEXITSTATUS(run.status), c.exitStatus) << c.program;
    EXPECT_EQ(run.out, c.output) << c.program;
  }
}

TEST(ProgramNames, AnyPathEndingInTheToolNameIsTheTool) {
  TestInstallation inst;
  std::string link = inst.root + "/my-TRVuseradd";
  fs::create_symlink(bin("TRVserver"), link);
  ProgramRun run = runProgram(link, {});
  EXPECT_EQ(run.out, "Usage: " + link + " <userid>\n");
}

class DaemonTest : public ::testing::Test {
 protected:
  // Level 4 shows "waiting for request...": the daemon has its signal handlers then.
  void SetUp() override { inst_.writeConfig("logLevel = 4\n"); }
  TestInstallation inst_;
};

TEST_F(DaemonTest, BannerPidFileAndTermination) {
  ServerProcess server(inst_, {"--stdout", "--fg"});
  ASSERT_TRUE(server.listening()) << server.output();
  EXPECT_TRUE(server.waitForOutput("L1 *** TRVserver Pro 2.6.4c, 20"));
  EXPECT_TRUE(server.waitForOutput("L1 uid = " + std::to_string(::getuid()) + ", euid = "));
  std::ifstream pid(inst_.pidFile);
  int written = 0;
  pid >> written;
  EXPECT_EQ(written, server.pid());

  ASSERT_TRUE(server.waitForOutput("waiting for request..."));  // the handlers are in place
  server.signal(SIGTERM);
  int status = server.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(server.output().find("sigTermHandler: preparing for termination"), std::string::npos);
}

TEST_F(DaemonTest, GoesToTheBackgroundAndWritesItsLogFile) {
  ProgramRun run = runProgram(bin("TRVserver"), {}, &inst_);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  int pid = 0;
  for (int i = 0; i < 100 && pid == 0; ++i) {
    std::ifstream in(inst_.pidFile);
    in >> pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(pid, 0);
  ProtocolClient probe(inst_.port, false);
  EXPECT_TRUE(fileShows(inst_, "log/log", "*** TRVserver Pro 2.6.4c"));
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(DaemonTest, HangupReopensAMovedLogFile) {
  ServerProcess server(inst_, {"--fg"});
  ASSERT_TRUE(server.listening()) << server.output();
  for (int i = 0; i < 200 && inst_.readFile("log/log").find("waiting for request...") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fs::rename(inst_.logDir + "/log", inst_.logDir + "/log.old");
  server.signal(SIGHUP);
  // The handler's line still goes to the old file; what follows goes to a new one.
  ASSERT_TRUE(fileShows(inst_, "log/log.old", "sigHupHandler: reopening the log file"));
  ProtocolClient client(inst_.port, false);
  EXPECT_TRUE(fileShows(inst_, "log/log", " accepted"));
  EXPECT_NE(inst_.readFile("log/log.old").find("*** TRVserver"), std::string::npos);
  EXPECT_EQ(inst_.readFile("log/log").find("*** TRVserver"), std::string::npos);
}

// The thread ids of a process, from /proc.
std::vector<int> threadsOf(pid_t pid) {
  std::vector<int> ids;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (auto& entry : fs::directory_iterator(dir)) ids.push_back(std::stoi(entry.path().filename()));
  return ids;
}

TEST_F(DaemonTest, FatalSignalInAConnectionThreadLeavesTheDaemonServing) {
  ServerProcess server(inst_);
  ASSERT_TRUE(server.listening()) << server.output();
  ASSERT_TRUE(server.waitForOutput("waiting for request..."));
  std::vector<int> before = threadsOf(server.pid());
  ProtocolClient victim(inst_.port, false);  // silent: its thread waits 10 seconds
  std::vector<int> during;
  for (int i = 0; i < 100 && during.size() <= before.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    during = threadsOf(server.pid());
  }
  int victimThread = -1;
  for (int id : during)
    if (std::find(before.begin(), before.end(), id) == before.end()) victimThread = id;
  ASSERT_GT(victimThread, 0);
  ASSERT_EQ(::syscall(SYS_tgkill, server.pid(), victimThread, SIGSEGV), 0);
  EXPECT_TRUE(server.waitForOutput("sigSegvHandler: preparing for termination")) << server.output();
  EXPECT_EQ(server.wait(std::chrono::milliseconds(300)), -1) << "the daemon ended";
  ProtocolClient next(inst_.port, false);
  EXPECT_TRUE(next.connected());
  EXPECT_TRUE(server.waitForOutput("Connection 2 accepted"));
}

// A configured daemon with room for one writer client; "threads" traces show when
// the fixture's own probe of the port has ended.
class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(inst_.writeSimulatedConfig("logLevel = 4\ndebug = threads\nmaxOpenConnections = 1\n",
                                         {.cdrdao = false, .verify = false, .dvd = false}),
              0);
  }
  TestInstallation inst_;
};

TEST_F(SignalTest, AConnectionThreadEndedByASignalGivesItsPlaceBack) {
  const std::vector<std::pair<int, std::string>> cases = {
      {SIGSEGV, "sigSegvHandler: preparing for termination"},
      {SIGABRT, "sigAbrtHandler: preparing for termination"},
      {SIGTERM, "sigTermHandler: not main thread"},
  };
  for (const auto& [sig, line] : cases) {
    SCOPED_TRACE(line);
    ServerProcess server(inst_);
    ASSERT_TRUE(server.listening()) << server.output();
    ASSERT_TRUE(server.waitForOutput("L* terminated")) << server.output();
    std::vector<int> before = threadsOf(server.pid());
    ProtocolClient victim(inst_.port);
    ASSERT_EQ(ProtocolClient::last(victim.greeting()), "OK connected") << server.output();
    int victimThread = -1;
    for (int id : threadsOf(server.pid()))
      if (std::find(before.begin(), before.end(), id) == before.end()) victimThread = id;
    ASSERT_GT(victimThread, 0);
    ASSERT_EQ(::syscall(SYS_tgkill, server.pid(), victimThread, sig), 0);
    EXPECT_TRUE(server.waitForOutput(line)) << server.output();
    EXPECT_TRUE(victim.closedByPeer(5)) << "its client is let go";
    // The only place is free again.
    ProtocolClient next(inst_.port);
    EXPECT_EQ(ProtocolClient::last(next.greeting()), "OK connected") << server.output();
    EXPECT_EQ(server.wait(std::chrono::milliseconds(300)), -1) << "the daemon ended";
  }
}

TEST_F(SignalTest, AFatalSignalInTheMainThreadIsLoggedBeforeTheProcessEnds) {
  ServerProcess server(inst_);
  ASSERT_TRUE(server.listening()) << server.output();
  ASSERT_TRUE(server.waitForOutput("waiting for request..."));
  ASSERT_EQ(::syscall(SYS_tgkill, server.pid(), server.pid(), SIGSEGV), 0);
  int status = server.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(server.output().find(" L1 sigSegvHandler: preparing for termination\n"), std::string::npos)
      << server.output();
}

}  // namespace

namespace {

// Root gives the two log files to the server's account at start-up; a link planted
// in the log directory must not make it give away the file the link names.
TEST(LogFileOwners, ALinkInTheLogDirectoryIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  TestInstallation inst;
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  inst.writeConfig();
  // The server stays root (config-root names the test's own account), but the
  // start-up chown goes to the configured user: make that nobody.
  inst.writeFile("etc/config-root", std::string("user = nobody\ngroup = ") +
                                        (::getgrgid(nobody->pw_gid) ? ::getgrgid(nobody->pw_gid)->gr_name : "nogroup") +
                                        "\n");
  std::string victim = inst.writeFile("victim", "root's file\n");
  fs::create_symlink(victim, inst.logDir + "/log");
  ::chmod(inst.root.c_str(), 0755);
  {
    ServerProcess server(inst);
  }
  struct stat st;
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A file of root's that an attack must leave as it was: owner, mode and content.
struct Victim {
  std::string path;
  std::string owner() const {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode & 07777) +
           " " + fileContents(path);
  }
};

// The configuration file belongs to the server's account, so logDir may name any
// directory, and the pid file may lie in one the account writes. Root, before it
// gives up its rights, must give away nothing but the account's own log files and
// write nothing but its own pid file.
TEST(LogFileOwners, RootGivesAwayNoFileTheAccountChose) {
  uid_t uid;
  gid_t gid;
  if (::geteuid() != 0 || !accountIds("cdwriter", &uid, &gid)) GTEST_SKIP() << "needs root and the cdwriter account";
  struct Case {
    const char* name;
    // Lays the attack out below the installation; returns the logDir to configure.
    std::function<std::string(TestInstallation&, std::vector<Victim>&)> plant;
  };
  auto rootsFile = [](TestInstallation& inst, const std::string& relative, std::vector<Victim>& victims) {
    std::string path = inst.writeFile(relative, "root's " + relative + "\n");
    ::chmod(path.c_str(), 0644);
    victims.push_back({path});
    return path;
  };
  const Case cases[] = {
      {"logDir names a directory of root's, like /var",
       [&](TestInstallation& inst, std::vector<Victim>& victims) {
         rootsFile(inst, "var/log", victims);
         rootsFile(inst, "var/connects", victims);
         return inst.root + "/var";
       }},
      {"logDir is the account's link to a directory of root's",
       [&](TestInstallation& inst, std::vector<Victim>& victims) {
         rootsFile(inst, "var/log", victims);
         std::string link = inst.logDir + "/var";
         fs::create_symlink(inst.root + "/var", link);
         ::lchown(link.c_str(), uid, gid);
         return link;
       }},
      {"the log files and the pid file are links and hard links to root's files",
       [&](TestInstallation& inst, std::vector<Victim>& victims) {
         fs::create_hard_link(rootsFile(inst, "shadow", victims), inst.logDir + "/log");
         fs::create_symlink(rootsFile(inst, "passwd", victims), inst.logDir + "/connects");
         fs::create_symlink(rootsFile(inst, "sudoers", victims), inst.logDir + "/TRVserver.pid");
         return inst.logDir;
       }},
      {"the pid file is a hard link to a file of root's",
       [&](TestInstallation& inst, std::vector<Victim>& victims) {
         fs::create_hard_link(rootsFile(inst, "group", victims), inst.logDir + "/TRVserver.pid");
         return inst.logDir;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestInstallation inst;
    inst.writeConfig();
    ASSERT_TRUE(inst.serveAs("cdwriter"));
    std::vector<Victim> victims;
    std::string logDir = c.plant(inst, victims);
    std::string config = inst.readFile("etc/config");
    std::string line = "logDir = " + inst.logDir + "\n";
    ASSERT_NE(config.find(line), std::string::npos);
    config.replace(config.find(line), line.size(), "logDir = " + logDir + "\n");
    inst.writeFile("etc/config", config);
    std::vector<std::string> before;
    for (const Victim& v : victims) before.push_back(v.owner());
    {
      ServerProcess server(inst, {}, {{"pidFile", inst.logDir + "/TRVserver.pid"}});
      ASSERT_TRUE(server.listening()) << server.output();
    }
    for (size_t i = 0; i < victims.size(); i++) EXPECT_EQ(victims[i].owner(), before[i]) << victims[i].path;
  }
}

// What the start-up change of owners is for: log files that root made (an earlier
// run as root, a rotation) become the account's again; root's own pid file is
// rewritten.
TEST(LogFileOwners, TheAccountsOwnLogFilesBecomeItsOwn) {
  uid_t uid;
  gid_t gid;
  if (::geteuid() != 0 || !accountIds("cdwriter", &uid, &gid)) GTEST_SKIP() << "needs root and the cdwriter account";
  TestInstallation inst;
  inst.writeConfig();
  ASSERT_TRUE(inst.serveAs("cdwriter"));
  std::string log = inst.writeFile("log/log", "an earlier run's log\n");
  std::string pidFile = inst.logDir + "/TRVserver.pid";
  inst.writeFile("log/TRVserver.pid", "1\n");
  {
    ServerProcess server(inst, {"--fg"}, {{"pidFile", pidFile}});
    ASSERT_TRUE(server.listening()) << server.output();
    EXPECT_EQ(fileContents(pidFile), std::to_string(server.pid()) + "\n");
  }
  struct stat st;
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_NE(fileContents(log).find("*** TRVserver Pro 2.6.4c"), std::string::npos) << fileContents(log);
}

}  // namespace
