// End-to-end tests of the writer protocol's framing: greeting, line reading, replies,
// the connection limit, argument decoding and the connection record.
#include <regex>

#include "ProtocolFixture.h"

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
  startServer();
  std::string file = inst_.configDir + "greeting";
  writeAll(file, "first line of " + file + "\nsecond line\nno newline at the end");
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
  EXPECT_EQ(finalOf(*client, "noop"), "OK ");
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

}  // namespace
}  // namespace protocol_test
