// Tests of the accounts file: lookup, check, add, change, remove and hashing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/Accounts.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "support/ConfigFixture.h"
#include "support/FileContents.h"
#include "support/RunAs.h"
#include "support/TempDir.h"

namespace {

// Exercises Accounts on a real accounts file in a temporary directory. A test typically writes the
// file as text, calls the methods and compares the whole file or the thrown message, so lines that
// must stay untouched are checked too. SetUp() creates the configuration but no accounts file,
// which lets a test start without one. The hashing and random-password tests need no fixture, and
// the installation test lays out its own directory to run the methods under another user.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir + "/config") << "";
    config = std::make_unique<Config>(dir + "/config");
    accounts = std::make_unique<Accounts>(*config);
  }

  void writeAccounts(const std::string& text) {
    // Replaces the whole file with exactly these bytes, so a text without a final newline tests a
    // last line that lacks one.
    std::ofstream(config->file().accountsFile(), std::ios::binary | std::ios::trunc) << text;
  }
  std::string readAccounts() const { return fileContents(config->file().accountsFile()); }

  TempDir temp_{"/tmp/trv-accounts-"};
  std::string dir = temp_.path();
  // Declared before accounts, which is built from it, so that it is destroyed after it.
  std::unique_ptr<Config> config;
  std::unique_ptr<Accounts> accounts;
};

TEST(AccountsHash, TraditionalDesWithoutTheSalt) {
  std::string hash = Accounts::hashPassword("secret");
  // A traditional DES crypt result has 13 characters; without the two of the salt, 11 remain.
  EXPECT_EQ(hash.size(), 11u);
  EXPECT_EQ(hash, Accounts::hashPassword("secret"));
  EXPECT_NE(hash, Accounts::hashPassword("secreT"));
  // Only eight characters count.
  EXPECT_EQ(Accounts::hashPassword("abcdefgh1"), Accounts::hashPassword("abcdefgh2"));
  // The two differ in the eighth character, which is the last one that counts.
  EXPECT_NE(Accounts::hashPassword("abcdefg1"), Accounts::hashPassword("abcdefg2"));
}

TEST(AccountsRandom, PasswordsAreEightCapitalsAndNeverRepeat) {
  std::set<std::string> seen;
  std::set<char> letters;
  for (int i = 0; i < 200; ++i) {
    std::string password = Accounts::randomPassword();
    ASSERT_EQ(password.size(), 8u);
    for (char c : password) {
      ASSERT_TRUE(c >= 'A' && c <= 'Z') << password;
      letters.insert(c);
    }
    seen.insert(password);
  }
  // Drawn within the same second, so a generator seeded by the time would repeat.
  EXPECT_EQ(seen.size(), 200u);
  // 200 passwords of 8 letters are 1600 draws, so with an even choice a missing letter is
  // practically impossible; one that is missing points to a range that stops short.
  EXPECT_EQ(letters.size(), 26u);
}

TEST_F(AccountsTest, ColonsInFieldsBecomeUnderscores) {
  writeAccounts("");
  accounts->add("eve:root", "h:sh", "mail:x");
  EXPECT_EQ(readAccounts(), "eve_root:h_sh:mail_x\n");
  // check() refuses by throwing, so returning at all is the pass. The ID and hash must match both
  // as first given and as stored with underscores.
  accounts->check("eve:root", "h:sh");
  accounts->check("eve_root", "h_sh");
  std::string hash;
  std::string third;
  EXPECT_TRUE(accounts->getByID("eve:root", &hash, &third));
  EXPECT_EQ(hash, "h_sh");
  EXPECT_EQ(third, "mail_x");
  // A newline kept in the ID would split the account into two lines of the file.
  accounts->add("new\nline", "h", "");
  EXPECT_EQ(readAccounts(), "eve_root:h_sh:mail_x\nnew_line:h:\n");
}

TEST_F(AccountsTest, AccountsWithAnEmptyThirdFieldLogInWhereverTheyStand) {
  std::string a = Accounts::hashPassword("alpha");
  std::string b = Accounts::hashPassword("bravo");
  std::string c = Accounts::hashPassword("charlie");
  // The two malformed lines in the middle must not hide cid behind them, and cid's line ends the
  // file without a newline.
  writeAccounts("ann:" + a + ":\nbob:" + b + ":bob@example.com\nbroken line\nonly:one\ncid:" + c + ":");
  accounts->check("ann", a.c_str());
  accounts->check("bob", b.c_str());
  accounts->check("cid", c.c_str());
  EXPECT_EQ(thrownMessage([&] { accounts->check("ann", b.c_str()); }), "Invalid password.");
  // The line "only:one" has a single colon, so it does not count as an account even though both
  // its fields match.
  EXPECT_EQ(thrownMessage([&] { accounts->check("only", "one"); }), "Unknown user.");
  // IDs are compared with their case: "Ann" is not "ann".
  EXPECT_EQ(thrownMessage([&] { accounts->check("Ann", a.c_str()); }), "Unknown user.");
  EXPECT_EQ(thrownMessage([&] { accounts->check("nobody", a.c_str()); }), "Unknown user.");
}

TEST_F(AccountsTest, GetByIdFillsBuffersAndChecksTheirSize) {
  writeAccounts("bob:HASHHASHHAS:bob@example.com:extra\n");
  char hash[20];
  char third[32];
  EXPECT_TRUE(accounts->getByID("bob", hash, sizeof hash, third, sizeof third));
  EXPECT_STREQ(hash, "HASHHASHHAS");
  // The third field ends at the next colon; the fourth field of the line is left out.
  EXPECT_STREQ(third, "bob@example.com");
  EXPECT_FALSE(accounts->getByID("alice", hash, sizeof hash, third, sizeof third));
  // The buffers still held bob's values; an unknown ID must empty them so that a caller cannot
  // take them for an answer.
  EXPECT_STREQ(hash, "");
  EXPECT_STREQ(third, "");
  // The size given is what is checked, not the length found: 11 characters and a null would fit
  // into 19, yet 19 is refused, while the 20 used above is accepted.
  EXPECT_EQ(thrownMessage([&] { accounts->getByID("bob", hash, 19, third, 32); }), "Accounts::getByID: size = 19.");
}

TEST_F(AccountsTest, MissingFileIsReportedAndCreatedByTheFirstAccount) {
  EXPECT_EQ(thrownMessage([&] { accounts->check("bob", "x"); }), "Cannot open " + config->file().accountsFile() + ".");
  EXPECT_EQ(thrownMessage([&] { accounts->change("bob", "x"); }), "Cannot open " + config->file().accountsFile() + ".");
  // The text of remove() ends without a full stop, unlike the two before it.
  EXPECT_EQ(thrownMessage([&] { accounts->remove("bob"); }), "Cannot open " + config->file().accountsFile());
  accounts->add("bob", "HASH", "");
  EXPECT_EQ(readAccounts(), "bob:HASH:\n");
  struct stat st;
  ASSERT_EQ(::stat(config->file().accountsFile().c_str(), &st), 0);
  // The file holds password hashes, so a newly created one must be open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountsTest, AddingAnExistingIdChangesNothing) {
  const std::string text = "alice:AAA:a@example.com\nbob:BBB:\n";
  writeAccounts(text);
  EXPECT_EQ(thrownMessage([&] { accounts->add("bob", "CCC", "other@example.com"); }), "ID already in use.");
  EXPECT_EQ(readAccounts(), text);
}

TEST_F(AccountsTest, ChangeKeepsTheMailAndTheOtherLines) {
  writeAccounts("alice:AAA:a@example.com\nbob:BBB:b@example.com\ncarol:CCC:\n");
  ::chmod(config->file().accountsFile().c_str(), 0640);
  accounts->change("bob", "NEW");
  EXPECT_EQ(readAccounts(), "alice:AAA:a@example.com\nbob:NEW:b@example.com\ncarol:CCC:\n");
  accounts->check("bob", "NEW");
  struct stat st;
  ASSERT_EQ(::stat(config->file().accountsFile().c_str(), &st), 0);
  // The rewrite must keep the mode the file had, here 0640, and not fall back to the 0600 of a new
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No such account: the file stays as it was.
  accounts->change("dave", "X");
  EXPECT_EQ(readAccounts(), "alice:AAA:a@example.com\nbob:NEW:b@example.com\ncarol:CCC:\n");
}

TEST_F(AccountsTest, RemoveTakesOnlyTheExactId) {
  struct Case {
    const char* before;
    const char* id;
    const char* after;
  };
  // In turn: an ID that is the beginning or the end of another, the match on the first line, a
  // last line without newline, an ID that is absent, and an ID that stands twice, where both lines
  // go.
  const Case cases[] = {
      {"alice:A:\nal:B:\nxal:C:\n", "al", "alice:A:\nxal:C:\n"},
      {"al:B:\nalice:A:\n", "al", "alice:A:\n"},
      {"alice:A:\nal:B:", "al", "alice:A:\n"},
      {"alice:A:\n", "al", "alice:A:\n"},
      {"al:B:\nbob:C:\nal:D:\n", "al", "bob:C:\n"},
  };
  for (const Case& c : cases) {
    writeAccounts(c.before);
    accounts->remove(c.id);
    EXPECT_EQ(readAccounts(), c.after) << c.before;
  }
}

// The installation's layout: the configuration directory belongs to root (0755),
// the accounts and password files to the server's account, which runs the rewrite.
TEST(AccountsInstalled, TheServersAccountChangesAndRemovesAccountsAndThePassword) {
  uid_t uid;
  gid_t gid;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out the installation";
  if (!accountIds("cdwriter", &uid, &gid)) GTEST_SKIP() << "no account cdwriter";
  // With 0755 and root as owner, cdwriter can open files here but cannot create or rename any, so
  // a rewrite that goes through a temporary file would fail.
  TempDir temp("/tmp/trv-installed-", 0755);
  const std::string dir = temp.path();
  std::ofstream(dir + "/config") << "";
  std::ofstream(dir + "/config-root") << "user = cdwriter\ngroup = cdwriter\n";
  Config config(dir + "/config");
  Accounts accounts(config);
  std::ofstream(config.file().accountsFile()) << "al:" << Accounts::hashPassword("old") << ":al@example.org\n"
                                              << "bo:" << Accounts::hashPassword("bo") << ":\n";
  std::ofstream(config.file().passwordFile()) << "OLDADMIN";
  // Both files were just created by root; they are handed over before anything runs as cdwriter.
  for (const std::string& file : {config.file().accountsFile(), config.file().passwordFile()}) {
    ASSERT_EQ(::chown(file.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }

  EXPECT_EQ(runAs(uid, gid, [&] { accounts.change("al", Accounts::hashPassword("new").c_str()); }), "");
  EXPECT_EQ(runAs(uid, gid, [&] { accounts.check("al", Accounts::hashPassword("new").c_str()); }), "");
  // A new account whose mail failed is taken back.
  EXPECT_EQ(runAs(uid, gid, [&] { accounts.add("cy", Accounts::hashPassword("cy").c_str(), "cy@example.org"); }),
            "");
  EXPECT_EQ(runAs(uid, gid, [&] { accounts.remove("cy"); }), "");
  EXPECT_EQ(fileContents(config.file().accountsFile()),
            "al:" + Accounts::hashPassword("new") + ":al@example.org\nbo:" + Accounts::hashPassword("bo") + ":\n");
  EXPECT_EQ(runAs(uid, gid, [&] { config.file().writePassword("NEWADMIN"); }), "");
  EXPECT_EQ(fileContents(config.file().passwordFile()), "NEWADMIN");
  for (const std::string& file : {config.file().accountsFile(), config.file().passwordFile()}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << file;
    // The mask 07777 also covers the set-ID and sticky bits, so none of them may appear either.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
  }
  // Nothing new in the directory: the server's account could not have made it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // directory_iterator gives the names in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accounts", "config", "config-root", "greeting", "password", "waitForCD"}));
}

TEST_F(AccountsTest, ProcessWideObjectMayBeNone) {
  auto mine = std::make_shared<Accounts>(*config);
  Accounts::setCurrent(mine);
  EXPECT_EQ(Accounts::current(), mine);
  // Besides testing null, this drops the process-wide reference before the fixture destroys the
  // config that mine was built from.
  Accounts::setCurrent(nullptr);
  EXPECT_EQ(Accounts::current(), nullptr);
}

}  // namespace
