// Attacks on the web side, performed against an installed server that runs as the
// server's account: floods of wrong passwords, peers that do not read, a cut form, a
// page of a name that is not the server's, and the headers every answer carries.
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "support/ProtocolClient.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "admin-secret-1";

// The header lines of an answer, up to the empty line.
std::string headerOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 2); }

class WebFloodTest : public ::testing::Test {
 protected:
  // The server starts as root and gives up its rights for the account.
  void SetUp() override {
    if (::geteuid() != 0 || ::getpwnam("cdwriter") == nullptr) GTEST_SKIP() << "needs root and the cdwriter account";
  }

  // A server laid out as the package installs it, running as "cdwriter".
  void startServer(const std::string& extraLines = "") {
    ASSERT_EQ(inst_.writeSimulatedConfig(extraLines, {.cdrdao = false, .verify = false, .dvd = false}), 0);
    if (!inst_.serveAs("cdwriter")) GTEST_SKIP() << "needs root and the cdwriter account";
    inst_.writeFile("etc/password", std::string(kPassword) + "\n");
    server_ = std::make_unique<ServerProcess>(inst_);
    ASSERT_TRUE(server_->listening()) << server_->output();
    self_ = "127.0.0.1:" + std::to_string(inst_.port);
  }

  // A POST of the editor as a browser on `host` sends it.
  std::string post(const std::string& body, const std::string& host = "", const std::string& origin = "") const {
    std::string site = host.empty() ? self_ : host;
    return "POST /config/server.html HTTP/1.0\r\nHost: " + site + "\r\nOrigin: " +
           (origin.empty() ? "http://" + site : origin) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  std::string ask(const std::string& request, const std::string& from = "", int seconds = 20) const {
    ProtocolClient client(inst_.port, false, from);
    client.sendBytes(request);
    return client.readAll(seconds);
  }

  std::string config() const { return inst_.readFile("etc/config"); }

  TestInstallation inst_;
  std::unique_ptr<ServerProcess> server_;
  std::string self_;
};

TEST_F(WebFloodTest, WrongPasswordFloodsAreAnsweredAtOnceAndTheWebSideStaysUp) {
  startServer();
  const std::string before = config();
  // Two addresses, each as many at once as it may: every serving slot, were the
  // guesses kept waiting in them.
  auto wave = [&](int n) {
    std::vector<std::unique_ptr<ProtocolClient>> guesses;
    for (int i = 0; i < n; i++) {
      guesses.push_back(std::make_unique<ProtocolClient>(inst_.port, false, i % 2 ? "127.0.0.8" : "127.0.0.9"));
      guesses.back()->sendBytes(post("maxOpenConnections=3&password=guess" + std::to_string(i)));
    }
    return guesses;
  };
  for (auto& guess : wave(128)) guess->readAll(40);
  EXPECT_EQ(config(), before);

  // The addresses now wait half a minute: the next wave is told so at once.
  auto sent = Clock::now();
  auto second = wave(128);
  std::string status = ask("GET /status.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(status.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << "the status page is served beside the guesses";
  size_t waiting = 0;
  for (auto& guess : second) {
    std::string answer = guess->readAll(40);
    if (answer.find("Wrong password lately: try again in ") != std::string::npos) waiting++;
  }
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5)) << "no guess was kept waiting in the server";
  EXPECT_EQ(waiting, 128u) << "every guess of the wave was answered";
  EXPECT_EQ(config(), before);

  // The administrator at another address is not held up by the guessers.
  std::string saved = ask(post("maxOpenConnections=3&password=" + std::string(kPassword)), "127.0.0.10");
  EXPECT_EQ(saved.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  EXPECT_NE(config().find("\nmaxOpenConnections=3\n"), std::string::npos) << config();
}

TEST_F(WebFloodTest, OneAddressGetsItsShareOfTheServingSlotsAndWaitsForMore) {
  // A web directory of its own, with a file too big for the sockets' buffers.
  fs::copy(std::string(TRV_SOURCE_DIR) + "/http", inst_.root + "/http", fs::copy_options::recursive);
  fs::resize_file(inst_.writeFile("http/big.bin", ""), 64 << 20);
  startServer("httpDir = " + inst_.root + "/http\n");
  std::vector<std::unique_ptr<ProtocolClient>> readers;
  // Peers that ask for the file and read none of it keep their slots.
  for (int i = 0; i < 16; i++) {
    readers.push_back(std::make_unique<ProtocolClient>(inst_.port, false, "127.0.0.11"));
    readers.back()->sendBytes("GET /big.bin HTTP/1.0\r\n\r\n");
    std::string line;
    ASSERT_TRUE(readers.back()->readLine(line, 10)) << i;
    EXPECT_EQ(line, "HTTP/1.0 200 OK") << i;
  }
  ProtocolClient next(inst_.port, false, "127.0.0.11");
  next.sendBytes("GET /big.bin HTTP/1.0\r\n\r\n");
  std::string line;
  EXPECT_FALSE(next.readLine(line, 2)) << "a seventeenth request of the address waits for its turn";
  EXPECT_EQ(ask("GET /status.html HTTP/1.0\r\n\r\n", "", 5).rfind("HTTP/1.0 200 OK\r\n", 0), 0u)
      << "another address is served at once";
  readers.front().reset();
  ASSERT_TRUE(next.readLine(line, 8)) << "the turn comes when one of the address's requests ends";
  EXPECT_EQ(line, "HTTP/1.0 200 OK");
}

TEST_F(WebFloodTest, AFormCutShortByAHalfCloseSavesNothing) {
  startServer("logLevel = 2\n");
  const std::string before = config();
  // The password is right; the value after it is cut where the browser stopped.
  std::string body = "password=" + std::string(kPassword) + "&spoolDir=/var/spool/TRVser";
  std::string request = post(body);
  request.replace(request.find("Content-Length: ") + 16, std::to_string(body.size()).size(), "64");
  ProtocolClient browser(inst_.port, false);
  browser.sendBytes(request);
  ::shutdown(browser.fd(), SHUT_WR);
  EXPECT_EQ(browser.readAll(20).rfind("HTTP/1.0 501 Not Implemented\r\n", 0), 0u);
  EXPECT_EQ(config(), before);
  EXPECT_TRUE(server_->waitForOutput("refused, form body incomplete: " + std::to_string(body.size()) + " of 64 bytes"));
  // Still configured, not in its error state.
  EXPECT_EQ(ask("GET /status.html HTTP/1.0\r\n\r\n").find("Server Configuration Error"), std::string::npos);
}

TEST_F(WebFloodTest, APostForANameThatIsNotTheServersIsRefused) {
  startServer("serverNames = burner.example, 192.0.2.7\n");
  const std::string port = ":" + std::to_string(inst_.port);
  struct Case {
    std::string host;
    std::string origin;
    bool saved;
  };
  const std::vector<Case> cases = {
      // A name made to point at the server: Host and Origin agree, but the name is not its.
      {"rebind.example" + port, "http://rebind.example" + port, false},
      {self_, "http://evil.example" + port, false},
      {"burner.example" + port, "http://Burner.Example" + port, true},
      {self_, "http://" + self_, true},
      {"localhost" + port, "http://localhost" + port, true},
  };
  int32_t length = 20;
  for (const Case& c : cases) {
    std::string value = "historyLength=" + std::to_string(++length);
    std::string answer = ask(post(value + "&password=" + kPassword, c.host, c.origin));
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(answer.rfind(c.saved ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 501 Not Implemented\r\n", 0), 0u);
    EXPECT_EQ(config().find("\n" + value + "\n") != std::string::npos, c.saved) << config();
  }
  EXPECT_TRUE(server_->waitForOutput("refused, sent for a name that is not the server's (see serverNames): "
                                     "http://rebind.example" + port));
}

TEST_F(WebFloodTest, EveryAnswerSaysNosniffAndPagesCarryTheirPolicy) {
  startServer("logoURL = https://logos.example/penguin.png\n");
  struct Case {
    std::string uri;
    std::string framing;  // "" for an answer that is no page
  };
  for (const Case& c : std::vector<Case>{{"/status.html", "'self'"},
                                         {"/no/such/page.html", "'self'"},
                                         {"/config/server.html", "'none'"},
                                         {"/style.css", ""},
                                         {"/status.json", ""}}) {
    SCOPED_TRACE(c.uri);
    std::string header = headerOf(ask("GET " + c.uri + " HTTP/1.0\r\nHost: " + self_ + "\r\n\r\n"));
    EXPECT_NE(header.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << header;
    if (c.framing.empty()) {
      EXPECT_EQ(header.find("Content-Security-Policy"), std::string::npos) << header;
      continue;
    }
    EXPECT_NE(header.find("\r\nContent-Security-Policy: default-src 'self'; script-src 'self'; "), std::string::npos)
        << header;
    EXPECT_NE(header.find("frame-ancestors " + c.framing + "\r\n"), std::string::npos) << header;
    EXPECT_NE(header.find(c.framing == "'self'" ? "X-Frame-Options: SAMEORIGIN" : "X-Frame-Options: DENY"),
              std::string::npos)
        << header;
  }
  std::string status = headerOf(ask("GET /status.html HTTP/1.0\r\nHost: " + self_ + "\r\n\r\n"));
  EXPECT_NE(status.find("img-src 'self' https://logos.example; "), std::string::npos) << "the outside logo may load";
}

}  // namespace
