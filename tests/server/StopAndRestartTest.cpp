// A stop (SIGTERM) and a crash (SIGKILL) of an installed server with a session open
// and during a burn: what the next server finds, which tools outlive the daemon, and
// what the job records.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>

#include "support/ProtocolFixture.h"

namespace protocol_test {
namespace {

const char* const kShortTimes = "reservationSeconds=30,mediumPoll=1,silence=4,fixatingTicks=5,writeSilence=20";

struct Running {
  pid_t pid;
  std::string name;
};

// The live processes (zombies left out) that carry this installation's configuration
// in their environment: the server and every tool it started, grandchildren included.
std::vector<Running> processesOf(const TestInstallation& inst) {
  const std::string mark = "TRVserverConfig=" + inst.configFile;
  std::vector<Running> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (struct dirent* e = ::readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::string stat = fileContents(dir + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::string environ = fileContents(dir + "/environ");
    size_t at = 0;
    bool marked = false;
    while (!marked && at < environ.size()) {
      size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      marked = environ.compare(at, end - at, mark) == 0;
      at = end + 1;
    }
    if (!marked) continue;
    std::string comm = fileContents(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    found.push_back({pid, comm});
  }
  ::closedir(proc);
  return found;
}

std::string names(const std::vector<Running>& running) {
  std::string text;
  for (const Running& r : running) text += std::to_string(r.pid) + " " + r.name + "\n";
  return text;
}

bool runs(const std::vector<Running>& running, const std::string& name) {
  return std::any_of(running.begin(), running.end(), [&](const Running& r) { return r.name == name; });
}

std::string lastLine(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

class StopAndRestartTest : public ProtocolTest {
 protected:

  void startServer(const std::string& extraLines = "", std::map<std::string, std::string> env = {}) {
    env.emplace("TRVjobTimes", kShortTimes);
    startInstalledServer(extraLines + "ejectOnReservation = off\nwriteProtection = off\n", env,
                         [this] { addAccount("bob", "s3cret"); });
  }

  // Ends the server with `sig` and starts the next one on the same installation.
  void restart(int sig) {
    server_->signal(sig);
    int status = server_->wait(std::chrono::seconds(60));
    ASSERT_NE(status, -1) << "the server did not end" << server_->output();
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"TRVjobTimes", kShortTimes}});
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  std::unique_ptr<ProtocolClient> bob() {
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    EXPECT_EQ(finalOf(*client, "login bob s3cret"), "OK LOGIN completed");
    return client;
  }

  static std::string putTrack(ProtocolClient& client, const std::string& type, const std::string& bytes) {
    client.sendLine("putTrack " + type + " " + std::to_string(bytes.size()));
    client.sendBytes(bytes);
    return ProtocolClient::last(client.readReply());
  }

  std::string sessionDir() const { return inst_.spoolDir + "/bob-work"; }
};

// Whether the server stops or crashes, the session it had open counts what it holds,
// and the next track goes after the old ones instead of onto the first.
TEST_F(StopAndRestartTest, AnOpenSessionKeepsItsCountsAndItsTracksAcrossAStopOrACrash) {
  const std::string firstImage = patternBytes(4096, 1);
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    if (!server_) {
      startServer();
      if (IsSkipped()) return;
    }
    auto client = bob();
    ASSERT_EQ(finalOf(*client, "newSession work"), "OK ");
    ASSERT_EQ(putTrack(*client, "iso", firstImage), "OK file stored");
    ASSERT_EQ(putFile(*client, "docs/read%20me.txt", "read me\n"), "OK file stored");
    ASSERT_EQ(putFile(*client, "docs/caf%c3%a9.txt", patternBytes(70000, 2)), "OK file stored");

    restart(sig);
    if (HasFatalFailure()) return;
    client = bob();
    std::vector<std::string> reply = client->command("openSession work");
    EXPECT_EQ(reply, (std::vector<std::string>{"HINT files 2", "HINT tracks 2", "OK "})) << server_->output();
    EXPECT_EQ(putTrack(*client, "iso", patternBytes(2048, 3)), "OK file stored");
    EXPECT_TRUE(fileContents(sessionDir() + "/track001.iso") == firstImage) << "the first track is untouched";
    EXPECT_TRUE(fileContents(sessionDir() + "/track003.iso") == patternBytes(2048, 3)) << "the new track is the third";
    client->close();
    server_->signal(SIGTERM);
    server_->wait(std::chrono::seconds(60));
    server_.reset();
  }
}

// A stop in the middle of a burn ends mkisofs and the drive tool, which would wait
// for each other for ever, and the job records that the server stopped.
TEST_F(StopAndRestartTest, AStopDuringABurnLeavesNoToolRunningAndRecordsWhy) {
  std::string record = inst_.logDir + "/mail.record";  // where the server account may write
  writeAll(inst_.binDir + "/mail", "#!/bin/sh\ncat > " + record + "\n", 0755);
  startServer("eMailOnError = admin@example.org\n");
  if (IsSkipped()) return;
  inst_.simctl("insert w1 CD-R blank");
  inst_.simctl("fault w1 hang=write");
  auto client = bob();
  ASSERT_EQ(finalOf(*client, "newSession work"), "OK ");
  ASSERT_EQ(finalOf(*client, "setCloseCD"), "OK ");
  ASSERT_EQ(putFile(*client, "big.bin", patternBytes(3000000, 4)), "OK file stored");
  client->sendLine("burnSession");
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(*client, "HINT cdrecord started", &seen)) << server_->output();
  // On the fly: mkisofs fills the pipe and waits for the drive tool, which hangs.
  ASSERT_TRUE(waitFor([&] {
    std::vector<Running> now = processesOf(inst_);
    return runs(now, "mkisofs") && runs(now, "cdrecord-dummy");
  })) << names(processesOf(inst_));

  server_->signal(SIGTERM);
  int status = server_->wait(std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server_->output();
  EXPECT_EQ(names(processesOf(inst_)), "") << "nothing of the server outlives it";
  EXPECT_NE(lastLine(fileContents(inst_.logDir + "/sessions")).find(" S server_stopped"), std::string::npos)
      << fileContents(inst_.logDir + "/sessions");
  EXPECT_NE(fileContents(record).find(" bob S server stopped\n"), std::string::npos) << fileContents(record);
}

// A job that waits for a disc when the server stops ends at once, and says why.
TEST_F(StopAndRestartTest, AStopWhileAJobWaitsForADiscEndsTheWaitAtOnce) {
  startServer();
  if (IsSkipped()) return;
  auto client = bob();
  ASSERT_EQ(finalOf(*client, "newSession work"), "OK ");
  ASSERT_EQ(putFile(*client, "small.txt", "small\n"), "OK file stored");
  client->sendLine("burnSession");
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(*client, "HINT writer reserved", &seen)) << server_->output();

  auto stopped = std::chrono::steady_clock::now();
  server_->signal(SIGTERM);
  int status = server_->wait(std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server_->output();
  // Well before the reservation's 30 seconds, and before the stop's own 20.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(15));
  EXPECT_NE(lastLine(fileContents(inst_.logDir + "/sessions")).find(" S server_stopped"), std::string::npos)
      << fileContents(inst_.logDir + "/sessions");
  EXPECT_EQ(names(processesOf(inst_)), "");
}

// A job that does not end when asked has its tools killed once the stop's time is
// up: here the failure mail, which waits for a child of its own.
TEST_F(StopAndRestartTest, AStopKillsWhatStillRunsWhenItsTimeIsUp) {
  std::string record = inst_.logDir + "/mail.record";  // where the server account may write
  writeAll(inst_.binDir + "/mail", "#!/bin/sh\ncat > " + record + "\nsleep 300\n", 0755);
  startServer("eMailOnError = admin@example.org\n", {{"TRVtestStopSeconds", "2"}});
  if (IsSkipped()) return;
  inst_.simctl("insert w1 CD-R blank");
  inst_.simctl("fault w1 hang=write");
  auto client = bob();
  ASSERT_EQ(finalOf(*client, "newSession work"), "OK ");
  ASSERT_EQ(putFile(*client, "small.txt", "small\n"), "OK file stored");
  client->sendLine("burnSession");
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(*client, "HINT cdrecord started", &seen)) << server_->output();
  ASSERT_TRUE(waitFor([&] { return runs(processesOf(inst_), "cdrecord-dummy"); })) << names(processesOf(inst_));

  auto stopped = std::chrono::steady_clock::now();
  server_->signal(SIGTERM);
  int status = server_->wait(std::chrono::seconds(60));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server_->output();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(30));
  EXPECT_EQ(names(processesOf(inst_)), "") << "the mail's sleep is killed with it";
  EXPECT_NE(fileContents(record).find(" bob S server stopped\n"), std::string::npos) << fileContents(record);
  EXPECT_NE(lastLine(fileContents(inst_.logDir + "/sessions")).find(" S server_stopped"), std::string::npos);
}

// After a crash in the middle of a burn the tools end by themselves (their output
// has nowhere to go), and the next server writes the session that was being burned.
TEST_F(StopAndRestartTest, ACrashDuringABurnLeavesTheSessionToTheNextServer) {
  startServer();
  if (IsSkipped()) return;
  inst_.simctl("insert w1 CD-R blank");
  inst_.simctl("fault w1 slow=4");
  auto client = bob();
  ASSERT_EQ(finalOf(*client, "newSession work"), "OK ");
  ASSERT_EQ(putFile(*client, "big.bin", patternBytes(6000000, 5)), "OK file stored");
  client->sendLine("burnSession");
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(*client, "HINT Track 01: ", &seen)) << server_->output();

  restart(SIGKILL);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(waitFor([&] {
    std::vector<Running> left = processesOf(inst_);
    return left.size() == 1 && left[0].pid == server_->pid();
  }, 30)) << names(processesOf(inst_));
  inst_.simctl("fault w1 clear");
  inst_.simctl("takeout w1");
  inst_.simctl("insert w1 CD-R blank");
  client = bob();
  EXPECT_EQ(client->command("openSession work"), (std::vector<std::string>{"HINT files 1", "HINT tracks 1", "OK "}));
  ASSERT_EQ(finalOf(*client, "setCloseCD"), "OK ");
  std::vector<std::string> reply = client->command("burnSession", 120);
  EXPECT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << server_->output();
}

}  // namespace
}  // namespace protocol_test
