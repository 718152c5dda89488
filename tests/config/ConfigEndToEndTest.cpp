// End-to-end tests of the configuration with the real server: the files it
// generates, the error state of a bad line, and accounts made by the account tools.
#include <pwd.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "support/ConfigFixture.h"
#include "support/ProtocolClient.h"
#include "support/ProtocolFixture.h"
#include "support/ServerProcess.h"
#include "support/TerminalRun.h"
#include "support/TestInstallation.h"

namespace {

using protocol_test::kCdWritingOnly;

// Starts the real server on test installations and judges it from outside: by the files it leaves,
// its output and its answers on the protocol port. Configuration and accounts are put in place
// before the ServerProcess is made, except in the first test, which begins with an empty directory
// and reuses the generated file for a second start. The last line of the client's greeting then
// tells whether the server is ready or in its error state. The helpers here supply the account
// lines, run the account tools, probe a port and edit the generated text.
std::string accountOfTests() {
  const struct passwd* me = ::getpwuid(::geteuid());
  const struct group* myGroup = ::getgrgid(::getegid());
  return std::string("user = ") + (me != nullptr ? me->pw_name : "root") + "\ngroup = " +
         (myGroup != nullptr ? myGroup->gr_name : "root") + "\n";
}

// Types `password` into TRVuseradd or TRVpasswd on a pseudo-terminal; the status.
int runAccountTool(const TestInstallation& inst, const char* tool, const char* id, const std::string& password) {
  ToolRun run = runOnTerminal(
      [&] {
        for (const auto& [key, value] : inst.environment()) ::setenv(key.c_str(), value.c_str(), 1);
        std::string path = TestInstallation::buildBinDir() + "/" + tool;
        ::execl(path.c_str(), tool, id, nullptr);
        // Reached only when execl fails, since a successful execl does not return.
        return 127;
      },
      ": ", password + "\n");
  EXPECT_EQ(run.output.find(password), std::string::npos) << "the password was echoed: " << run.output;
  return run.status;
}

// True when nothing listens on `port` of 127.0.0.1 and it can be bound.
bool portIsFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Binding the wildcard address also clashes with a listener on a single address such as
  // 127.0.0.1.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Without SO_REUSEADDR, old connections in TIME_WAIT could make a port look taken that a server
  // can use.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// `text` with the line of every key of `lines` ("key = value" each) replaced by
// "key=value", or the line appended when the text has none.
std::string setLines(std::string text, const std::string& lines) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // Each line must hold " = " with one blank on either side; the 3 below skips exactly these
    // characters.
    size_t eq = line.find(" = ");
    std::string key = line.substr(0, eq);
    std::string replacement = key + "=" + line.substr(eq + 3) + "\n";
    // The newline in front makes the whole name count: portNo does not match inside statusPortNo.
    // A key on the very first line would not be found, but the generated text opens with a comment
    // there.
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) {
      // The text has to end with a newline here, or the new item would be joined to its last line.
      text += replacement;
    } else {
      size_t end = text.find('\n', at + 1);
      // The range runs from the key through the newline, which the replacement brings along
      // itself. With at = 10 and end = 20, the 10 characters 11 to 20 are replaced.
      text.replace(at + 1, end - at, replacement);
    }
  }
  return text;
}

TEST(ConfigEndToEnd, EmptyDirectoryGetsItsFilesAndTheServerComesUp) {
  // Without a configuration file the server listens on the default port.
  if (!portIsFree(12411)) GTEST_SKIP() << "port 12411 is in use";
  TestInstallation inst;
  const int installationPort = inst.port;
  // No file tells the server about the installation's own port yet, so the installation takes over
  // the default one until the generated file has been edited.
  inst.port = 12411;
  std::string config;
  {
    // This object ends with the block, before the file is rewritten and a second server starts on
    // the same installation.
    ServerProcess server(inst);
    ASSERT_TRUE(server.listening()) << server.output();
    EXPECT_TRUE(server.waitForOutput("Config::reload() started")) << server.output();
    config = inst.readFile("etc/config");
    EXPECT_EQ(config.rfind("# Configuration of TRVserver\n# See config.html for details\n\n\n# 1. Features\n", 0),
              0u)
        << config;
    EXPECT_NE(config.find("\nportNo=12411\n"), std::string::npos);
    EXPECT_EQ(inst.readFile("etc/greeting"),
              "Welcome to TRVserver.\n\nThis is the contents of " + inst.configDir + "greeting.\n");
    EXPECT_NE(inst.readFile("etc/waitForCD").find("Please insert a CD-R(W) and wait until it is ejected!\n"),
              std::string::npos);
    EXPECT_TRUE(isEightCapitals(inst.readFile("etc/password")));
    ProtocolClient client(12411);
    ASSERT_TRUE(client.connected());
    EXPECT_FALSE(client.greeting().empty());
  }

  // The generated file, edited for this installation, is read back without errors.
  inst.port = installationPort;
  inst.writeFile("etc/config",
                 setLines(config, "portNo = " + std::to_string(inst.port) + "\nlogDir = " + inst.logDir +
                                      "\nspoolDir = " + inst.spoolDir + "\nhomeDir = " + inst.homeDir + "\n" +
                                      inst.simulationConfig(kCdWritingOnly)));
  // User and group lines take effect only in config-root; in config they would be ignored.
  inst.writeFile("etc/config-root", accountOfTests());
  int status = -1;
  std::string added = inst.simctl("add w1 cdwriter", &status);
  ASSERT_EQ(status, 0) << added;
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  ProtocolClient client(inst.port);
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(ProtocolClient::last(client.greeting()), "OK connected") << server.output();
}

TEST(ConfigEndToEnd, BadLinePutsTheServerIntoTheErrorState) {
  TestInstallation inst;
  inst.writeConfig(inst.simulationConfig(kCdWritingOnly) + "maxStoreMBs = 100\n");
  // The bad line is the file's last.
  const std::string written = inst.readFile("etc/config");
  const std::string badLine = std::to_string(std::count(written.begin(), written.end(), '\n'));
  ServerProcess server(inst);
  // A bad line does not keep the server from listening; clients learn of it from the greeting.
  ASSERT_TRUE(server.listening()) << server.output();
  // The two colons in a row are expected: one ends the quoted item, the other begins the error
  // text of this key.
  const std::string expected = "Error in " + inst.configFile + ": line " + badLine + ": \"maxStoreMBs=100\": "
                               ": use maxMBytesInSpoolDir (see TRVserver/config.eg)";
  EXPECT_TRUE(server.waitForOutput(expected)) << server.output();

  ProtocolClient client(inst.port);
  ASSERT_TRUE(client.connected());
  std::string last = ProtocolClient::last(client.greeting());
  // rfind with position 0 can match only at the start, so this compares the beginning and leaves
  // the rest of the address open.
  EXPECT_EQ(last.rfind("ERR server configuration error - see http://", 0), 0u) << last;
}

TEST(ConfigEndToEnd, AccountToolsMakeAccountsTheServerAccepts) {
  TestInstallation inst;
  ASSERT_EQ(inst.writeSimulatedConfig("", kCdWritingOnly), 0);
  ASSERT_EQ(runAccountTool(inst, "TRVuseradd", "erin", "first-pw"), 0);
  ASSERT_EQ(runAccountTool(inst, "TRVpasswd", "erin", "second-pw"), 0);
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();

  ProtocolClient client(inst.port);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(ProtocolClient::last(client.greeting()), "OK connected") << server.output();
  EXPECT_EQ(ProtocolClient::last(client.command("setProtocol 3")).rfind("OK", 0), 0u);
  // The first password must fail now, which shows that TRVpasswd replaced it and did not just add
  // a second one.
  EXPECT_EQ(ProtocolClient::last(client.command("login erin first-pw")), "ERR Invalid password.");
  EXPECT_EQ(ProtocolClient::last(client.command("login erin second-pw")), "OK LOGIN completed");
}

}  // namespace
