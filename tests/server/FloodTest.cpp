// Peers that flood the port, performed against an installed server that runs as the
// server's account: trickling and silent connections by the thousand, and idle
// anonymous clients that would hold every writer place; a well-behaved client is
// served all the while.
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "support/ProtocolFixture.h"

namespace protocol_test {
namespace {

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  std::error_code ignored;
  for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); it.increment(ignored)) n++;
  return n;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The log entries holding `what`, with those the log folded into a "repeated N
// times" line after them: several threads can log the same text one after another.
size_t entries(const std::string& log, const std::string& what) {
  size_t n = 0;
  bool last = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    int repeats = 0;
    if (last && std::sscanf(line.c_str(), "repeated %d times", &repeats) == 1) {
      n += static_cast<size_t>(repeats);
      continue;
    }
    last = line.find(what) != std::string::npos;
    if (last) n++;
  }
  return n;
}

class FloodTest : public ProtocolTest {
 protected:
  // The server starts as root and gives up its rights for the account.
  void SetUp() override {
    if (::geteuid() != 0 || ::getpwnam("cdwriter") == nullptr) GTEST_SKIP() << "needs root and the cdwriter account";
  }

  size_t threads() const { return entriesIn("/proc/" + std::to_string(server_->pid()) + "/task"); }
  size_t descriptors() const { return entriesIn("/proc/" + std::to_string(server_->pid()) + "/fd"); }

  // A browser and a writer client from the test's own address are served.
  void expectWellBehavedClientsServed() {
    ProtocolClient browser(inst_.port, false);
    browser.sendBytes("GET /status.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(browser.readAll(10).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    ProtocolClient writer(inst_.port);
    EXPECT_EQ(ProtocolClient::last(writer.greeting(10)), "OK connected") << server_->output();
  }
};

TEST_F(FloodTest, TricklingPeersHoldTheirShareOnlyAndAreLetGoWithinTheDrain) {
  startInstalledServer("maxConnectionsPerPeer = 8\n");
  const size_t before = threads();
  // Each asks for a page, then goes on sending a byte at a time instead of closing:
  // the close that waits for its end must not wait for ever.
  std::vector<std::unique_ptr<ProtocolClient>> peers;
  for (int i = 0; i < 30; i++) {
    peers.push_back(std::make_unique<ProtocolClient>(inst_.port, false, "127.0.0.2"));
    ASSERT_TRUE(peers.back()->connected());
    peers.back()->sendBytes("GET /status.html HTTP/1.0\r\n\r\n");
  }
  auto started = std::chrono::steady_clock::now();
  size_t answered = 0;
  for (auto& peer : peers) {
    std::string line;
    if (peer->readLine(line, 5) && line.rfind("HTTP/1.0 200 OK", 0) == 0) answered++;
  }
  EXPECT_EQ(answered, 8u) << "the address's share is served, the rest closed at once";
  EXPECT_TRUE(server_->waitForOutput(
      "connection from 127.0.0.2 refused: 8 connections from that address at once (maxConnectionsPerPeer)"));

  size_t most = 0;
  std::vector<bool> open(peers.size(), true);
  bool expectedServed = false;
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(25)) {
    size_t stillOpen = 0;
    for (size_t i = 0; i < peers.size(); i++) {
      if (open[i]) open[i] = peers[i]->sendBytes("x");
      stillOpen += open[i];
    }
    most = std::max(most, threads());
    if (!expectedServed) {
      expectWellBehavedClientsServed();
      expectedServed = true;
    }
    if (stillOpen == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  auto lastGone = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(std::count(open.begin(), open.end(), true), 0) << "a trickling peer still holds its connection";
  EXPECT_LT(lastGone, std::chrono::seconds(16)) << "the drain lasts 10 seconds at most";
  EXPECT_LE(most, before + 8 + 3) << "a thread for each connection of the share, no more";
  EXPECT_EQ(count(server_->output(), "connection from 127.0.0.2 refused"), 1u) << "logged once a minute";
  EXPECT_TRUE(waitFor([&] { return threads() <= before; })) << threads() << " threads, " << before << " before";
}

TEST_F(FloodTest, ThousandsOfSilentConnectionsFromOneAddressLeaveTheServiceUp) {
  startInstalledServer();
  // The test needs a descriptor for each connection it makes.
  struct rlimit limit = {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const size_t wanted = std::min<size_t>(3000, limit.rlim_cur > 200 ? limit.rlim_cur - 200 : 0);
  ASSERT_GT(wanted, 500u) << "too few descriptors for the flood";
  const size_t threadsBefore = threads();
  const size_t descriptorsBefore = descriptors();

  std::vector<std::unique_ptr<ProtocolClient>> silent;
  for (size_t i = 0; i < wanted; i++) {
    silent.push_back(std::make_unique<ProtocolClient>(inst_.port, false, "127.0.0.3"));
  }
  ASSERT_TRUE(server_->waitForOutput("connection from 127.0.0.3 refused: 64 connections from that address at once"));
  EXPECT_TRUE(waitFor([&] {
    size_t closed = 0;
    for (auto& peer : silent) closed += peer->closedByPeer(0);
    return closed == wanted - 64;
  })) << "all but the address's share are closed at once";
  EXPECT_LE(threads(), threadsBefore + 64 + 2);
  EXPECT_LE(descriptors(), descriptorsBefore + 64 * 2 + 4);
  expectWellBehavedClientsServed();
  EXPECT_EQ(count(server_->output(), "connection from 127.0.0.3 refused"), 1u);
}

TEST_F(FloodTest, CapsCountEveryAddressApartAndAllTogether) {
  startInstalledServer("maxConnectionsPerPeer = 3\nmaxConnectionsTotal = 7\n");
  const char* addresses[] = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
  std::map<std::string, std::vector<std::unique_ptr<ProtocolClient>>> peers;
  for (const char* address : addresses) {
    for (int i = 0; i < 5; i++) peers[address].push_back(std::make_unique<ProtocolClient>(inst_.port, false, address));
  }
  ASSERT_TRUE(server_->waitForOutput("refused: 7 connections at once in all (maxConnectionsTotal)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  size_t admitted = 0;
  for (const char* address : addresses) {
    size_t kept = 0;
    for (auto& peer : peers[address]) kept += !peer->closedByPeer(0);
    EXPECT_LE(kept, 3u) << address;
    admitted += kept;
  }
  EXPECT_EQ(admitted, 7u);
  // A place comes back when its connection ends.
  peers["127.0.0.4"].clear();
  peers["127.0.0.5"].clear();
  EXPECT_TRUE(waitFor([&] {
    ProtocolClient browser(inst_.port, false);
    browser.sendBytes("GET /status.json HTTP/1.0\r\n\r\n");
    return browser.readAll(5).rfind("HTTP/1.0 200 OK", 0) == 0;
  }));
}

TEST_F(FloodTest, IdleAnonymousClientsLoseTheWriterPlacesToAClientThatWorks) {
  startInstalledServer("anonymousIdleSeconds = 2\nlogLevel = 2\n");
  std::vector<std::unique_ptr<ProtocolClient>> idle;
  for (int i = 0; i < 10; i++) {
    idle.push_back(std::make_unique<ProtocolClient>(inst_.port, true, "127.0.0.7"));
    ASSERT_EQ(ProtocolClient::last(idle.back()->greeting()), "OK connected") << server_->output();
  }
  {
    ProtocolClient late(inst_.port);
    EXPECT_EQ(ProtocolClient::last(late.greeting()), "ERR 10 users (the maximum) are already connected");
  }
  // Half of them keep saying "noop", which does nothing and so keeps nothing.
  auto started = std::chrono::steady_clock::now();
  std::vector<bool> closed(idle.size(), false);
  while (std::count(closed.begin(), closed.end(), false) > 0 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(8)) {
    for (size_t i = 0; i < idle.size(); i++) {
      if (closed[i]) continue;
      if (i % 2 == 0) idle[i]->sendLine("noop");
      closed[i] = idle[i]->closedByPeer(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(std::count(closed.begin(), closed.end(), false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(waitFor([&] { return entries(server_->output(), "L2 no command for 2 seconds: connection closed") == 10; }))
      << server_->output();

  // A client with a session keeps its place for the ordinary idle time.
  auto worker = connect();
  ASSERT_EQ(finalOf(*worker, "newSession"), "OK ");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(finalOf(*worker, "listSessions"), "OK ");
}

}  // namespace
}  // namespace protocol_test
