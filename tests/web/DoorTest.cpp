// Tests of the request-line parse and of the door from HTTP to the writer protocol.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lang/BufferedInputStream.h"
#include "lang/Exception.h"
#include "support/ProtocolClient.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"
#include "support/ThrownMessage.h"
#include "web/HTTPRequest.h"

namespace {

// Parses `text` as it would arrive on a connection; returns the request, or the
// exception's text in `error`.
std::unique_ptr<HTTPRequest> parse(const std::string& text, std::string* error, std::string* rest = nullptr) {
  int fds[2];
  // A socket pair stands in for a network connection, so the parser reads from a real descriptor
  // without a server or a port.
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The whole text goes in before anyone reads, on the same thread, so it must fit the socket's
  // buffer or this write would block. Shutting down the writing side then gives the parser an end
  // of input instead of an endless wait.
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::shutdown(fds[1], SHUT_WR);
  BufferedInputStream input(fds[0]);
  std::unique_ptr<HTTPRequest> request;
  // The constructor does the parsing. If it throws, the assignment never happens and `request`
  // stays null, which is how callers recognize a refusal.
  std::unique_ptr<Exception> thrown = thrownBy([&] { request = std::make_unique<HTTPRequest>(input); });
  if (thrown != nullptr) *error = thrown->text();
  // The remainder is read through the same stream object, because its buffer may already hold
  // bytes that are gone from the socket.
  if (rest != nullptr) {
    rest->clear();
    for (int c; (c = input.read()) >= 0;) rest->push_back(static_cast<char>(c));
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return request;
}

TEST(HTTPRequestTest, ParsesTheRequestLineAndHeader) {
  std::string error;
  // The colon in the path must survive while the one in Host cuts off the port, the two spaces
  // before 42 are skipped, and a header without a value is accepted.
  auto r = parse("GET /a:b/c HTTP/1.0\r\nHost: srv:12411\r\nContent-Length:  42\r\nX-Empty:\r\n\r\nbody", &error);
  ASSERT_NE(r, nullptr) << error;
  EXPECT_EQ(r->method(), "GET");
  EXPECT_EQ(r->uri(), "/a:b/c");
  EXPECT_EQ(r->protocol(), "HTTP/1.0");
  EXPECT_EQ(r->host(), "srv");
  EXPECT_EQ(r->contentLength(), 42);
}

TEST(HTTPRequestTest, AnotherMethodStopsTheParseAfterItsWord) {
  std::string error, rest;
  // Ten bytes go in and the method takes four, so six must remain, beginning with the newline that
  // ended the word.
  auto r = parse("TRVP\nnoop\n", &error, &rest);
  ASSERT_NE(r, nullptr) << error;
  EXPECT_EQ(r->method(), "TRVP");
  EXPECT_EQ(r->uri(), "");
  EXPECT_EQ(rest, "\nnoop\n") << "the bytes after the method stay unread";
}

TEST(HTTPRequestTest, MalformedRequestsAreRefusedWithTheirTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "method expected"},
      {"\r\n", "method expected"},
      {"GET\r\n", "URI expected"},
      {"GET /\r\n", "protocol expected"},
      {"GET / HTTP/1.0 extra\r\n", "EOL expected"},
      {"GET /a,b HTTP/1.0\r\n", "EOL expected"},
      {"GET / HTTP/1.0\r\nHost srv\r\n\r\n", ": expected"},
      {"GET / HTTP/1.0\r\nHost: srv", ": expected"},
      {"POST / HTTP/1.0\r\nContent-Length: 4x\r\n\r\n", "invalid integer <4x>"},
  };
  for (const auto& [text, message] : cases) {
    // A fresh string for each case, so a message from the previous one cannot satisfy the check.
    std::string error;
    EXPECT_EQ(parse(text, &error), nullptr) << text;
    EXPECT_EQ(error, message) << text;
  }
}

TEST(DoorTest, TRVPInAnyCaseLeadsToTheWriterProtocolAndOtherMethodsGet501) {
  TestInstallation inst;
  inst.writeConfig();
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  {
    ProtocolClient door(inst.port, false);
    door.sendBytes("trvp\r\n");
    std::vector<std::string> greeting = door.greeting(5);
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(greeting.front(), "INFO TRVserver Pro 2.6.4c");
  }
  // Each request gets its own connection, as the server is expected to close it after the 501
  // answer.
  for (const char* request : {"PUT / HTTP/1.0\r\n\r\n", "DELETE /x HTTP/1.1\r\n\r\n"}) {
    ProtocolClient browser(inst.port, false);
    browser.sendBytes(request);
    std::string status;
    ASSERT_TRUE(browser.readLine(status, 5)) << request;
    EXPECT_EQ(status, "HTTP/1.0 501 Not Implemented") << request;
    EXPECT_TRUE(browser.closedByPeer());
  }
}

}  // namespace
