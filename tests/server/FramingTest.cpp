// End-to-end tests of the writer protocol's framing: greeting, line reading, replies,
// the connection limit, argument decoding and the connection record.
#include <sys/time.h>

#include <regex>
#include <set>

#include "support/ProtocolFixture.h"

namespace protocol_test {
namespace {

class FramingTest : public ProtocolTest {};

void expectGreetingOrder(const std::vector<std::string>& greeting, const std::string& greetingFile) {
  ASSERT_GE(greeting.size(), 3u);
  EXPECT_EQ(greeting.front(), "INFO TRVserver Pro 2.6.4c");
  EXPECT_EQ(greeting.back(), "OK connected");
  // Feature hints, then the greeting file's lines, then the final line.
  size_t i = 1;
  while (i < greeting.size() && greeting[i].rfind("HINT ", 0) == 0) i++;
  EXPECT_GT(i, 1u) << "no feature hints";
  EXPECT_EQ(greeting[i], "INFO first line of " + greetingFile);
  EXPECT_EQ(greeting[i + 1], "INFO second line");
  EXPECT_EQ(i + 3, greeting.size()) << "the unterminated last line is not sent";
}

TEST_F(FramingTest, GreetingThroughTheDoorAndAfterTheSilenceComesInOrder) {
  // Written before the start: the server makes a greeting file when it finds the file
  // missing or empty, and a file written while it starts may be seen empty.
  std::string file = inst_.configDir + "greeting";
  writeAll(file, "first line of " + file + "\nsecond line\nno newline at the end");
  startServer();
  {
    ProtocolClient door(inst_.port, true);
    expectGreetingOrder(door.greeting(), file);
    EXPECT_EQ(door.command("noop"), std::vector<std::string>{"OK "});
  }
  ProtocolClient silent(inst_.port, false);
  auto started = std::chrono::steady_clock::now();
  std::vector<std::string> greeting = silent.greeting(20);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
  expectGreetingOrder(greeting, file);
  EXPECT_EQ(ProtocolClient::last(silent.command("NOOP")), "OK ");
}

TEST_F(FramingTest, ControlCharacterEndsTheConnectionAfterItsErrorLine) {
  startServer();
  auto client = connect();
  EXPECT_EQ(client->command("no\top"), std::vector<std::string>{"ERR command contains control-characters"});
  EXPECT_TRUE(client->closedByPeer());
}

TEST_F(FramingTest, LinesAreReadInPiecesOf1023Bytes) {
  startServer();
  auto client = connect();
  // 1023 bytes make the first command; the remaining 977 the second.
  std::string line = "noop " + std::string(1018, 'x') + "frobnicate" + std::string(967, 'y');
  ASSERT_EQ(line.size(), 2000u);
  client->sendLine(line);
  EXPECT_EQ(ProtocolClient::last(client->readReply()), "OK ");
  EXPECT_EQ(ProtocolClient::last(client->readReply()), "ERR unknown command");
  // Bytes after a NUL are dropped with it; a carriage return ends the line too.
  client->sendBytes(std::string("noop\0garbage\n", 13));
  EXPECT_EQ(ProtocolClient::last(client->readReply()), "OK ");
  client->sendBytes("noop\rnot a command\n");
  EXPECT_EQ(ProtocolClient::last(client->readReply()), "OK ");
  // A line that fills the buffer exactly is one line, with either line end: were its
  // line end read as a line of its own, "ERR empty command" would answer the "noop".
  for (const char* end : {"\n", "\r\n"}) {
    client->sendBytes("noop " + std::string(1018, 'x') + end);
    EXPECT_EQ(ProtocolClient::last(client->readReply()), "OK ");
    EXPECT_EQ(client->command("noop"), std::vector<std::string>{"OK "});
  }
  EXPECT_EQ(finalOf(*client, "noop"), "OK ");
}

TEST_F(FramingTest, SilentAndSlowClientsLoseTheirPlace) {
  startServer("logLevel = 2\nmaxOpenConnections = 3\n", {{"TRVtestLineSeconds", "1"}, {"TRVtestIdleSeconds", "2"}});
  auto silent = connect();
  auto slowLine = connect();
  auto stalledUpload = connect();
  {
    ProtocolClient fourth(inst_.port);
    EXPECT_EQ(ProtocolClient::last(fourth.greeting()), "ERR 3 users (the maximum) are already connected");
  }
  auto started = std::chrono::steady_clock::now();
  slowLine->sendBytes("noo");
  ASSERT_EQ(finalOf(*stalledUpload, "newSession"), "OK ");
  stalledUpload->sendLine("putFile f 10 644 0");
  stalledUpload->sendBytes("abc");
  EXPECT_TRUE(slowLine->closedByPeer(5));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900)) << "the line limit is 1 s";
  EXPECT_TRUE(silent->closedByPeer(5));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900)) << "the idle limit is 2 s";
  EXPECT_TRUE(stalledUpload->closedByPeer(10));
  EXPECT_TRUE(server_->waitForOutput("L2 command line not complete 1 seconds after its first byte: connection closed"));
  EXPECT_TRUE(server_->waitForOutput("L2 no command for 2 seconds: connection closed"));
  EXPECT_TRUE(server_->waitForOutput("L2 reading from the client failed: connection closed"));
  // Their places are free again; a client that keeps working keeps its own, one
  // that only says "noop" does not.
  auto active = connect();
  auto chatty = connect();
  for (int i = 0; i < 4; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(finalOf(*active, "listSessions"), "OK ") << i;
    chatty->sendLine("noop");
  }
  EXPECT_TRUE(chatty->closedByPeer(5));
}

TEST_F(FramingTest, SecondClientIsRefusedAboveTheConnectionLimit) {
  startServer("maxOpenConnections = 1\n");
  auto first = connect();
  ProtocolClient second(inst_.port);
  EXPECT_EQ(ProtocolClient::last(second.greeting()), "ERR 1 users (the maximum) are already connected");
  EXPECT_TRUE(second.closedByPeer());
  EXPECT_EQ(finalOf(*first, "noop"), "OK ");
  first.reset();
  // The refused connection and the first one have both ended: room again.
  EXPECT_TRUE(waitFor([&] {
    ProtocolClient third(inst_.port);
    return ProtocolClient::last(third.greeting()) == "OK connected";
  }));
}

TEST_F(FramingTest, ArgumentsAreDecodedByProtocolLevel) {
  startServer("useUTF8 = on\n");
  struct Case {
    int level;
    std::string encoded;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {1, "a\\_b", "a b"},
      {1, "back\\\\slash\\", "back\\slash"},
      {3, "c\\%d", "c%d"},
      {4, "a%20b", "a b"},
      {4, "pct%25", "pct%"},
      {4, "u%uC3A9", "u\xEC\x8E\xA9"},
      {4, "l%E9", "l\xC3\xA9"},
      {4, "bad%zz%00", "bad_zz_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    auto client = connect();
    ASSERT_EQ(finalOf(*client, "setProtocol " + std::to_string(c.level)), "OK ");
    ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
    ASSERT_EQ(putFile(*client, c.encoded, "x"), "OK file stored");
    std::string dir = onlySessionDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::exists(dir + "/track001/" + c.stored));
    client->command("quit");
    EXPECT_TRUE(client->closedByPeer());
    ASSERT_TRUE(waitFor([&] { return onlySessionDir().empty(); }));
  }
}

TEST_F(FramingTest, EndedConnectionIsRecordedWithUserDurationAndAnnouncedBytes) {
  startServer();
  {
    auto client = connect();
    finalOf(*client, "system linux 6.1");
    finalOf(*client, "user noID alice");
    finalOf(*client, "newSession");
    ASSERT_EQ(putFile(*client, "f", std::string(1234, 'z')), "OK file stored");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    finalOf(*client, "quit");
    EXPECT_TRUE(client->closedByPeer());
  }
  std::string record;
  ASSERT_TRUE(waitFor([&] { return !(record = fileContents(inst_.logDir + "/connects")).empty(); }));
  std::regex line(R"(\d{8} \d\d:\d\d:\d\d linux-alice          00:00:0[1-3]       1234\n)");
  EXPECT_TRUE(std::regex_match(record, line)) << record;
}

TEST_F(FramingTest, UnknownCommandIsDumpedWithItsLineBuffer) {
  startServer();
  auto client = connect();
  EXPECT_EQ(finalOf(*client, "frobnicate the widget"), "ERR unknown command");
  std::vector<fs::path> dumps;
  ASSERT_TRUE(waitFor([&] {
    dumps.clear();
    if (!fs::exists(inst_.logDir + "/lineStr")) return false;
    for (const auto& e : fs::directory_iterator(inst_.logDir + "/lineStr")) dumps.push_back(e.path());
    return !dumps.empty();
  }));
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(pid\d{4,}\.000)")));
  std::string dump = fileContents(dumps[0].string());
  ASSERT_EQ(dump.size(), 1024u);
  EXPECT_EQ(dump.substr(0, 21), "frobnicate the widget");
  EXPECT_EQ(dump.find_first_not_of('\0', 21), std::string::npos);
}

TEST_F(FramingTest, LineDumpsAreFewPerConnectionAndBoundedInAll) {
  startServer();
  // Dumps of earlier connections and runs, the oldest first.
  const std::string dir = inst_.logDir + "/lineStr";
  for (int i = 0; i < 120; i++) {
    std::string path = dir + "/pid0001." + std::to_string(1000 + i);
    writeAll(path, "old");
    struct timeval times[2] = {{1000000000 + i, 0}, {1000000000 + i, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
  auto client = connect();
  // One overlong line is many unknown commands, each a dump of its own without a bound.
  client->sendLine(std::string(40 * 1023, 'z'));
  for (int i = 0; i < 40; i++) ASSERT_EQ(ProtocolClient::last(client->readReply()), "ERR unknown command") << i;
  ASSERT_EQ(finalOf(*client, "noop"), "OK ");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 100u);
  int fresh = 0;
  for (const std::string& name : names) fresh += name.rfind("pid0001.", 0) != 0;
  EXPECT_EQ(fresh, 3) << "at most three dumps per connection";
  EXPECT_EQ(names.count("pid0001.1022"), 0u) << "the oldest went first";
  EXPECT_EQ(names.count("pid0001.1023"), 1u);
  EXPECT_EQ(names.count("pid0001.1119"), 1u);
}

}  // namespace
}  // namespace protocol_test
