// Tests of the client's connection against scripted servers that misbehave.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ConnectionLost.h"
#include "client/ServerRefusal.h"
#include "client/WriterConnection.h"
#include "ScriptedServer.h"
#include "support/ThrownMessage.h"

namespace {

// Checks how the client opens a connection, reads replies and reports failure, with the server's
// side of the talk written out in each test. A script receives the socket of one connection and
// alternates hear and say, while the test drives WriterConnection from the other end. Opening
// sends the door request first and, if that is turned away, connects again and waits for the
// greeting. An answer of ERR becomes a ServerRefusal and a broken talk a ConnectionLost. Texts
// that a script stores belong to the server's thread until the server object is destroyed.
const char* const kGreeting = ScriptedServer::kGreeting;

WriterConnection::Options at(int port) {
  WriterConnection::Options options;
  options.host = "127.0.0.1";
  options.port = port;
  // Long enough for a script to answer, and short enough that a silent one fails the test instead
  // of hanging it.
  options.idleSeconds = 5;
  return options;
}

// The message of the `E` that `action` throws; the other outcomes say what happened instead.
template <typename E>
std::string failure(const std::function<void()>& action) {
  // A subclass of E passes too, as the check is a dynamic_cast. The outcomes that do not fit come
  // back as text, so the caller's comparison prints them.
  std::unique_ptr<Exception> thrown = thrownBy(action);
  if (thrown == nullptr) return "no error";
  if (dynamic_cast<E*>(thrown.get()) == nullptr) return "wrong kind of error: " + thrown->message.str();
  return thrown->message.str();
}

TEST(WriterConnectionTest, DoorThenCommandsWithHintsAndAStrayEmptyCommandAnswer) {
  std::string door, first, second;
  auto server = std::make_unique<ScriptedServer>(std::vector<ScriptedServer::Script>{[&](int fd) {
    door = ScriptedServer::hear(fd);
    // As if the line end of the door request had reached the protocol.
    ScriptedServer::say(fd, std::string(kGreeting) + "ERR empty command\n");
    first = ScriptedServer::hear(fd);
    ScriptedServer::say(fd, "HINT files 2\nINFO waiting\nHINT tracks 1\nOK\n");
    second = ScriptedServer::hear(fd);
    ScriptedServer::say(fd, "ERR Not logged in.\n");
  }});
  std::unique_ptr<WriterConnection> c = WriterConnection::open(at(server->port()));
  // The greeting holds the INFO text without its keyword, and the stray ERR that follows it must
  // not be taken for the answer to the first command.
  EXPECT_EQ(c->greeting(), (std::vector<std::string>{"TRVserver Pro 2.6.4c"}));
  EXPECT_TRUE(c->features().anonymousUse());
  EXPECT_EQ(c->features().maxCopies(), 4);

  std::vector<std::string> seen;
  // The callback sees the lines before the final one as they come, so OK is missing from seen;
  // hints() keeps only the HINT lines, without the keyword.
  WriterConnection::Reply reply = c->call("getSessionInfo x", [&](const ReplyLine& l) { seen.push_back(l.word); });
  EXPECT_EQ(reply.hints(), (std::vector<std::string>{"files 2", "tracks 1"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"HINT", "INFO", "HINT"}));
  EXPECT_EQ(failure<ServerRefusal>([&] { c->call("saveProject p"); }), "Not logged in.");
  // The script's texts are read once its thread has ended.
  server.reset();
  EXPECT_EQ(door, "TRVP");
  EXPECT_EQ(first, "getSessionInfo x");
  EXPECT_EQ(second, "saveProject p");
}

TEST(WriterConnectionTest, ClosedDoorFallsBackToWaitingForTheGreeting) {
  std::string heardOnSecond = "unset";
  auto server = std::make_unique<ScriptedServer>(std::vector<ScriptedServer::Script>{
      [](int fd) {
        ScriptedServer::hear(fd);
        // A web server's kind of answer to the door request, after which the script ends and the
        // client needs the second script for its new connection.
        ScriptedServer::say(fd, "HTTP/1.0 501 Not Implemented\r\nConnection: close\r\n\r\n");
      },
      [&](int fd) {
        // The silent client says nothing before the greeting.
        ScriptedServer::say(fd, kGreeting);
        heardOnSecond = ScriptedServer::hear(fd);
      },
  });
  std::unique_ptr<WriterConnection> c = WriterConnection::open(at(server->port()));
  EXPECT_EQ(c->greeting().size(), 1u);
  c->sendLine("quit");
  // The client closes before the server object goes, and only then is the text heard by the second
  // script compared.
  c.reset();
  server.reset();
  EXPECT_EQ(heardOnSecond, "quit");
}

TEST(WriterConnectionTest, MisbehavingServersGiveClearErrors) {
  {
    ScriptedServer server({[](int fd) {
      ScriptedServer::hear(fd);
      // An ERR in place of the greeting's end must surface from open() itself, before there is any
      // connection to call.
      ScriptedServer::say(fd, "INFO TRVserver Pro 2.6.4c\nERR 1 users (the maximum) are already connected\n");
    }});
    EXPECT_EQ(failure<ServerRefusal>([&] { WriterConnection::open(at(server.port())); }),
              "1 users (the maximum) are already connected");
  }
  // After the greeting and the first command, the server misbehaves in one of these ways.
  struct Case {
    ScriptedServer::Script afterCommand;
    int idleSeconds;
    const char* command;
    const char* expected;  // part of the ConnectionLost message
  };
  const Case cases[] = {
      {[](int fd) { ScriptedServer::say(fd, "HINT half a li"); }, 5, "listSessions", "lost"},
      {[](int fd) {
         // The line is 3 MiB long and never ends, well over the limit of 1 MiB. Listening
         // afterwards keeps the socket open, so the client has to give up because of the length
         // and not because the connection closed.
         ScriptedServer::say(fd, "HINT " + std::string(3 << 20, 'x'));
         ScriptedServer::hear(fd);
       },
       5, "listSessions", "1 MiB"},
      {[](int) { sleep(2); }, 1, "noop", "no answer"},  // no answer within the client's time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedServer server({[&c](int fd) {
      ScriptedServer::hear(fd);
      ScriptedServer::say(fd, kGreeting);
      ScriptedServer::hear(fd);
      c.afterCommand(fd);
    }});
    WriterConnection::Options options = at(server.port());
    // The silent script sleeps for 2 seconds against a limit of 1, so the client's own clock runs
    // out first.
    options.idleSeconds = c.idleSeconds;
    std::unique_ptr<WriterConnection> connection = WriterConnection::open(options);
    std::string text = failure<ConnectionLost>([&] { connection->call(c.command); });
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

}  // namespace
