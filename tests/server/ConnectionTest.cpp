// In-process tests of the connection object: the deferred reload, waiting in a line
// with the cancel filter, writer status lines and the DVD medium check.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <thread>

#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "lang/Boolean.h"
#include "lang/Exception.h"
#include "lang/Socket.h"
#include "proc/Queue.h"
#include "proc/WriterStatus.h"
#include "reload/Connections.h"
#include "reload/Rebuild.h"
#include "server/ServerPro.h"
#include "support/ProtocolFixture.h"
#include "support/ThrownMessage.h"

namespace protocol_test {
namespace {

// The configuration of this process is built once, over an installation of its own.
class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst_ = new TestInstallation;
    ASSERT_EQ(inst_->writeSimulatedConfig("", kCdWritingOnly), 0);
    // The environment has to be in place before the first call of Config::instance() below,
    // because the configuration reads its path from it and is built only once; the assertion that
    // follows stops the suite if something got there earlier.
    for (const auto& [key, value] : inst_->environment()) ::setenv(key.c_str(), value.c_str(), 1);
    ASSERT_EQ(Config::instance().file().path(), inst_->configFile)
        << "the configuration of this process was built before these tests could choose it";
    loadConfigurationAndRebuild();
    ASSERT_LE(Config::instance().message().level(), 99);
    // The tests below rely on exactly one writer: they use writers()[0] and status entry 0, and
    // expect a single "199 1 " line for it.
    ASSERT_EQ(Config::instance().writers().count.load(), 1);
  }
  static void TearDownTestSuite() {
    delete inst_;
    inst_ = nullptr;
  }

  // A connection over one end of a socket pair; the test speaks on the other.
  struct Pair {
    Pair() {
      int fds[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      socket = std::make_unique<Socket>(fds[0]);
      peer = fds[1];
      connection = std::make_unique<ServerPro>(*socket);
    }
    // The connection was built over *socket, so it must go first; the socket follows as a member
    // after this body. The peer end is still open while the connection shuts down.
    ~Pair() {
      connection.reset();
      ::close(peer);
    }
    // Everything the connection wrote so far, up to `limit` ms of silence.
    std::string drain(int limit = 200) {
      std::string out;
      char buffer[4096];
      // The limit starts again after each chunk, so it bounds the silence and not the total time.
      while (waitReadable(limit)) {
        ssize_t n = ::read(peer, buffer, sizeof buffer);
        // At end of stream poll() keeps reporting the descriptor as readable and read() returns 0,
        // so without this break the loop would never end.
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
      }
      return out;
    }
    bool waitReadable(int ms) {
      struct pollfd p = {peer, POLLIN, 0};
      return ::poll(&p, 1, ms) > 0;
    }
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this function, not
    // the test that called it.
    void say(const std::string& text) { ASSERT_EQ(::write(peer, text.data(), text.size()), (ssize_t)text.size()); }

    std::unique_ptr<Socket> socket;
    int peer = -1;
    std::unique_ptr<ServerPro> connection;
  };

  // A connection waiting for service on a thread of its own, second in a line
  // behind one other request.
  class Waiter {
   public:
    // The order of the two add() calls gives the connection rank 1, behind kAhead. The thread
    // starts last, when the line is complete and result_ already holds -1.
    explicit Waiter(Server& connection) : connection_(connection) {
      line_.add(kAhead);
      line_.add(connection.requestNumber());
      thread_ = std::thread([this] { result_ = connection_.waitForService(line_, 0, connection_.requestNumber()); });
    }
    // The thread captures `this`, so a copy would leave it working on the wrong object.
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    // A failed assertion leaves the wait going: serving it ends the thread.
    ~Waiter() {
      // After join() there is nothing left to do here. A std::thread destroyed while still
      // joinable would terminate the whole test program.
      if (thread_.joinable()) {
        serve();
        thread_.join();
      }
    }

    // The request ahead leaves the line, so the connection is served.
    void serve() { line_.remove(kAhead); }
    // Waits for the wait to end; what it returned.
    int join() {
      thread_.join();
      return result_.load();
    }
    // -1 while the wait goes on.
    int result() const { return result_.load(); }

   private:
    static constexpr int32_t kAhead = -77;
    Server& connection_;
    Queue line_;
    std::atomic<int> result_{-1};
    std::thread thread_;
  };

  static TestInstallation* inst_;
};

TestInstallation* ConnectionTest::inst_ = nullptr;

// A changed WriterQueues pointer is the sign that the rebuild took place. The checks follow each
// reset() without waiting, so the deferred reload has to run inside the destruction of the last
// connection.
TEST_F(ConnectionTest, ReloadWaitsForTheLastConnection) {
  WriterQueues* before = WriterQueues::instance();
  auto first = std::make_unique<Pair>();
  auto second = std::make_unique<Pair>();
  EXPECT_EQ(Connections::instance().count(), 2);
  Connections::instance().requestReload();
  EXPECT_TRUE(Connections::instance().reloadIsPending());
  first.reset();
  EXPECT_TRUE(Connections::instance().reloadIsPending());
  EXPECT_EQ(WriterQueues::instance(), before);
  second.reset();
  EXPECT_FALSE(Connections::instance().reloadIsPending());
  EXPECT_NE(WriterQueues::instance(), before) << "the queues were rebuilt by the reload";
  EXPECT_EQ(Connections::instance().count(), 0);
  // Without connections a request reloads at once.
  before = WriterQueues::instance();
  Connections::instance().requestReload();
  EXPECT_FALSE(Connections::instance().reloadIsPending());
  EXPECT_NE(WriterQueues::instance(), before);
}

// The pair is created on the test's own thread, the same one that then calls threadEnding(). After
// reclaimEnded() the count is already 0 although the Pair object still exists, so its later
// destruction must not count down again.
TEST_F(ConnectionTest, ConnectionOfAThreadEndedBySignalIsGivenBackAndTheReloadRuns) {
  WriterQueues* before = WriterQueues::instance();
  auto pair = std::make_unique<Pair>();
  Connections::instance().requestReload();
  ASSERT_TRUE(Connections::instance().reloadIsPending());
  // What the signal handler of the connection's thread does before the thread ends.
  Connections::threadEnding();
  Connections::instance().reclaimEnded();
  EXPECT_EQ(Connections::instance().count(), 0);
  EXPECT_FALSE(Connections::instance().reloadIsPending());
  EXPECT_NE(WriterQueues::instance(), before) << "the deferred reload ran";
  char c;
  EXPECT_EQ(::read(pair->peer, &c, 1), 0) << "the client sees the connection end";
  // Had the thread lived on after all, its end counts nothing twice.
  pair.reset();
  EXPECT_EQ(Connections::instance().count(), 0);
  auto next = std::make_unique<Pair>();
  // This would show a double count: had the end of the first pair been counted twice, the count
  // would have gone to -1 and the new connection would bring it to 0 instead of 1.
  EXPECT_EQ(Connections::instance().count(), 1);
}

TEST_F(ConnectionTest, WaitingShowsTheRankAndTakesAcceptingLinesUntilServed) {
  // The pair is declared before the waiter in each of these tests, so it is destroyed after it:
  // the waiting thread is joined before its connection goes away.
  Pair pair;
  Server& c = *pair.connection;
  // Set before the thread starts, so that the 0 found after the wait can only come from the
  // accepting line.
  c.options.rejectEmptyCD = 1;
  Waiter waiter(c);
  std::string seen;
  // The output is collected over all attempts, since the rank and the status line may arrive in
  // different drains and the next check needs the status too.
  ASSERT_TRUE(waitFor([&] { return (seen += pair.drain(50)).find("HINT rank 1\n") != std::string::npos; }));
  EXPECT_NE(seen.find("199 1 "), std::string::npos) << "writer status while waiting: " << seen;
  pair.say("setAcceptEmptyCD\n");
  // The filter looks at the client once a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(waiter.result(), -1) << "an accepting line does not end the wait";
  waiter.serve();
  EXPECT_EQ(waiter.join(), 0);
  EXPECT_EQ(c.options.rejectEmptyCD, 0);
  EXPECT_FALSE(c.hasPendingLine()) << "the accepting line was consumed";
  EXPECT_EQ(pair.drain().find("OK"), std::string::npos) << "and got no reply";
}

TEST_F(ConnectionTest, AnyOtherLineCancelsTheWaitAndRunsAfterIt) {
  Pair pair;
  Server& c = *pair.connection;
  Waiter waiter(c);
  ASSERT_TRUE(waitFor([&] { return pair.drain(50).find("HINT rank 1") != std::string::npos; }));
  pair.say("noop\n");
  // A result other than 0 means the wait was cancelled. The request ahead is still in the line at
  // this point, so only the "noop" can have ended it.
  EXPECT_NE(waiter.join(), 0);
  EXPECT_TRUE(c.hasPendingLine());
  c.readCommand();
  EXPECT_EQ(pair.drain(), "OK \n") << "the pending line is the next command";
}

TEST_F(ConnectionTest, GoingOfflineKeepsWaitingAndSilencesTheConnection) {
  Pair pair;
  Server& c = *pair.connection;
  Waiter waiter(c);
  ASSERT_TRUE(waitFor([&] { return pair.drain(50).find("HINT rank 1") != std::string::npos; }));
  pair.say("setBurnOffline\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Discards what was sent before the filter noticed the line. The next drain then listens for
  // 1500 ms, longer than the one second between two looks of the filter, so a further status or
  // rank line would show up.
  pair.drain();
  EXPECT_EQ(pair.drain(1500), "") << "nothing is sent to a client that went offline";
  EXPECT_EQ(waiter.result(), -1);
  waiter.serve();
  EXPECT_EQ(waiter.join(), 0);
  EXPECT_TRUE(c.offline);
  EXPECT_EQ(c.options.burnOffline, 1);
  EXPECT_TRUE(c.hasPendingLine()) << "the offline line runs once the wait is over";
}

TEST_F(ConnectionTest, WriterStatusLinesShowStateAndReservation) {
  Pair pair;
  Server& c = *pair.connection;
  const std::string description = Config::instance().writers()[0].description;
  WriterStatus& status = WriterStatus::entry(0);
  struct Case {
    int32_t state;
    int32_t percent;
    int64_t secondsLeft;
    std::string tail;
  };
  // The tails are compared as prefixes. 3725 seconds are 1 hour, 2 minutes and 5 seconds, but the
  // tail stops at "01:02:0" because a second may pass before the line is made, giving 01:02:04. A
  // deadline 50 seconds in the past must show as 00:00:00, not as a negative time.
  const std::vector<Case> cases = {
      {WriterStatus::kFree, 0, 0, "free"},
      {WriterStatus::kWriting, 42, 0, "writing 42%"},
      {WriterStatus::kVerifying, 100, 0, "verifying 100%"},
      {WriterStatus::kReserved, 0, 3725, "reserved by alice@10.0.0.9 01:02:0"},
      {WriterStatus::kReserved, 0, -50, "reserved by alice@10.0.0.9 00:00:00"},
  };
  status.setHolder(3, "alice", "10.0.0.9");
  for (const Case& k : cases) {
    status.state = k.state;
    status.percent = k.percent;
    // The table holds seconds relative to now, while the status entry wants an absolute time; 0
    // stands for no deadline and is passed on unchanged.
    status.deadline = k.secondsLeft == 0 ? 0 : time(nullptr) + k.secondsLeft;
    c.sendWriterStatus();
    std::string line = pair.drain();
    // rfind() with position 0 can match only at the start of the line, so this is a test for the
    // prefix.
    EXPECT_EQ(line.rfind("199 1 " + description + " " + k.tail, 0), 0u) << line;
    EXPECT_EQ(line.back(), '\n');
  }
  // The status entry outlives this test, so it is set back to free for whatever runs next.
  status.state = WriterStatus::kFree;
  status.deadline = 0;
}

TEST_F(ConnectionTest, DVDMediaNeedSupportAndAWriterThatWritesThem) {
  Pair pair;
  Config& config = Config::instance();
  auto check = [&](const char* medium) {
    return thrownMessage([&] { pair.connection->checkMedium(medium); }, "accepted");
  };
  ConfigItem& dvd = config.getItem(ConfigKey::DVDSupport);
  ASSERT_FALSE(config.getActiveBoolean(ConfigKey::DVDSupport));
  // No writer can write DVD+R at this point either, so this message also shows that the support
  // switch is checked before the writers.
  EXPECT_EQ(check("DVD+R"), "DVD+R support disabled!");
  dvd.setActiveValue(std::make_unique<Boolean>(true));
  EXPECT_EQ(check("DVD+R"), "No DVD+R writer available!");
  // A reference into the configuration itself: the assignments below change what checkMedium()
  // sees, and must be undone at the end because the suite shares one configuration. A speed of 0
  // means the writer can't write that medium.
  int32_t& plusRW = config.writers()[0].speeds[WriterEntry::kDVDplusRW];
  plusRW = 4;
  EXPECT_EQ(check("DVD+RW"), "accepted");
  EXPECT_EQ(check("DVD+R"), "No DVD+R writer available!") << "DVD+R is no prefix match of DVD+RW";
  plusRW = 0;
  dvd.setActiveValue(std::make_unique<Boolean>(false));
}

TEST_F(ConnectionTest, TraceFileNamesCountTheJobsOfTheConnection) {
  Pair pair;
  Server& c = *pair.connection;
  c.execute("system linux");
  c.execute("user noID ann");
  // The stamp comes from the time of connecting, in local time, and not from the current time, so
  // it stays the same for all names of one connection.
  time_t start = c.connectTime();
  struct tm local = {};
  localtime_r(&start, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::string prefix = inst_->logDir + "/linux-ann/" + stamp;
  for (const char* suffix : {".001", ".002"}) {
    TmpString name(c.nextTraceFileName());
    EXPECT_EQ(name->str(), prefix + suffix);
  }
  // Each call uses up a number, so this loop takes 3 to 1000. The next name ends in ".1001": the
  // number is padded to at least three digits, but neither cut off nor started again when it grows
  // longer.
  for (int i = 3; i <= 1000; i++) TmpString(c.nextTraceFileName());
  EXPECT_EQ(TmpString(c.nextTraceFileName())->str(), prefix + ".1001");
}

}  // namespace
}  // namespace protocol_test
