// Tests of TRVuseradd and TRVpasswd driven through a pseudo-terminal.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/Accounts.h"
#include "accounts/AccountTool.h"
#include "BuildSettings.h"
#include "support/FileContents.h"
#include "support/TempDir.h"
#include "support/TerminalRun.h"

namespace {

// Runs the account tools on a terminal and compares exit status, terminal output and the accounts
// file they leave. SetUp() gives each test an empty configuration and one account, mail.
// inProcess() wraps the tool's main function in a closure for runOnTerminal(), which also takes
// the prompt and the input to type; the last test executes the installed programs instead.
class AccountToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir + "/config") << "";
    std::ofstream(dir + "/accounts") << "mail:MAILHASH123:m@example.com\n";
  }

  // The tool of this process, as the program's main calls it.
  std::function<int()> inProcess(bool add, std::vector<std::string> args) {
    // add and args are copied, so the closure outlives this call; the fixture is held by pointer
    // and must still exist when it runs.
    return [this, add, args] {
      ::setenv("TRVserverConfig", (dir + "/config").c_str(), 1);
      const char* name = add ? "TRVuseradd" : "TRVpasswd";
      std::vector<char*> argv{const_cast<char*>(name)};
      // The pointers lead into the closure's own copy of args, which lives as long as the call.
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      // The closing null is not counted: for {"bob"} argv holds three entries and argc is 2.
      return accountToolMain(add, name, static_cast<int>(argv.size()) - 1, argv.data());
    };
  }

  std::string accountsText() const { return fileContents(dir + "/accounts"); }

  // Must stay above dir, whose initializer reads the path from it.
  TempDir temp_{"/tmp/trv-tool-"};
  std::string dir = temp_.path();
};

TEST_F(AccountToolTest, AddsAndChangesAccountsWithoutEchoingThePassword) {
  ToolRun add = runOnTerminal(inProcess(true, {"bob"}), "Enter password for bob: ", "sesame12\n");
  EXPECT_EQ(add.status, 0) << add.output;
  // The output stops at the prompt: neither the password nor its newline is echoed.
  EXPECT_EQ(add.output, "Enter password for bob: ");
  std::string first = Accounts::hashPassword("sesame12");
  EXPECT_EQ(accountsText(), "mail:MAILHASH123:m@example.com\nbob:" + first + ":\n");

  ToolRun again = runOnTerminal(inProcess(true, {"bob"}), "bob: ", "other\n");
  EXPECT_EQ(again.status, 1);
  // The refusal follows the prompt on the same line because the typed newline is not echoed; the
  // terminal turns the tool's \n into \r\n.
  EXPECT_EQ(again.output, "Enter password for bob: ID already in use.\r\n");

  ToolRun change = runOnTerminal(inProcess(false, {"mail"}), "Enter new password for mail: ", "opensesame\n");
  EXPECT_EQ(change.status, 0) << change.output;
  EXPECT_EQ(change.output, "Enter new password for mail: ");
  std::string second = Accounts::hashPassword("opensesame");
  // Only the middle field of mail changes; its address, the order and bob's line stay.
  EXPECT_EQ(accountsText(), "mail:" + second + ":m@example.com\nbob:" + first + ":\n");
}

TEST_F(AccountToolTest, RefusalsEndWithStatusOne) {
  const std::string before = accountsText();
  struct Case {
    bool add;
    std::vector<std::string> args;
    std::string prompt;
    std::string input;
    std::string output;
  };
  // \x04 is the terminal's end-of-file key. At the start of a line one is enough; after "half" the
  // first merely hands over the typed characters and the second ends the input.
  const Case cases[] = {
      {false, {}, "", "", "Usage: TRVpasswd <userid>\r\n"},
      {true, {}, "", "", "Usage: TRVuseradd <userid>\r\n"},
      {false, {"nobody"}, "nobody: ", "pw\n", "Enter new password for nobody: Unknown user.\r\n"},
      // The input ends before a password line: nothing is changed.
      {true, {"carol"}, "carol: ", "\x04", "Enter password for carol: No password read: the input ended.\r\n"},
      {false, {"mail"}, "mail: ", "half\x04\x04", "Enter new password for mail: No password read: the input ended.\r\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = runOnTerminal(inProcess(c.add, c.args), c.prompt, c.input);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(accountsText(), before);
  }
}

TEST_F(AccountToolTest, InstalledLinksRunTheTools) {
  const std::string useradd = TRV_BINARY_DIR "/bin/TRVuseradd";
  if (::access(useradd.c_str(), X_OK) != 0) GTEST_SKIP() << useradd << " is not built";
  ::setenv("TRVserverConfig", (dir + "/config").c_str(), 1);
  // execl() returns only on failure; the comma then makes 127 the status.
  ToolRun add = runOnTerminal([&] { return ::execl(useradd.c_str(), "TRVuseradd", "dora", nullptr), 127; },
                          "Enter password for dora: ", "letmein\n");
  EXPECT_EQ(add.status, 0) << add.output;
  EXPECT_EQ(add.output, "Enter password for dora: ");
  // argv[0] carries a directory that does not exist here, so the tool must recognize its role
  // despite the path in front.
  ToolRun change = runOnTerminal(
      [&] { return ::execl((TRV_BINARY_DIR "/bin/TRVpasswd"), "/any/path/TRVpasswd", "dora", nullptr), 127; },
      "Enter new password for dora: ", "changed\n");
  EXPECT_EQ(change.status, 0) << change.output;
  ::unsetenv("TRVserverConfig");
  EXPECT_EQ(accountsText(), "mail:MAILHASH123:m@example.com\ndora:" + Accounts::hashPassword("changed") + ":\n");
}

}  // namespace
