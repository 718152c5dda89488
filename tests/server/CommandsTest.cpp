// End-to-end tests of the commands for identity, accounts, sessions, uploads, server
// files and projects.
#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "accounts/Accounts.h"
#include "support/ProtocolFixture.h"

namespace protocol_test {
namespace {

// Adds to the protocol fixture the two things several tests share: a client that is already logged
// in, and a mail program whose input can be read back.
class CommandsTest : public ProtocolTest {
 protected:

  // A logged-in client at protocol level 3.
  std::unique_ptr<ProtocolClient> login(const std::string& id, const std::string& password) {
    // The level must be raised before the login, because a login below level 3 is answered with OK
    // but has no effect. EXPECT lets the helper go on after a failure, so the caller gets its
    // client in either case.
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 3"), "OK ");
    EXPECT_EQ(finalOf(*client, "login " + id + " " + password), "OK LOGIN completed");
    return client;
  }

  // A mail program that records its arguments and its input, then exits with `status`.
  std::string installMailStandIn(int status) {
    // The script writes one argument to a line in record + ".args" and its standard input to
    // record + ".input". With "$@" in quotes an argument that contains blanks stays on one line,
    // so the tests can tell one argument from two. A status other than 0 plays a mail that could
    // not be sent.
    std::string record = inst_.root + "/mail.record";
    writeAll(inst_.binDir + "/mail",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".args\ncat > " + record +
                 ".input\nexit " + std::to_string(status) + "\n",
             0755);
    return record;
  }
};

TEST_F(CommandsTest, LoginHidesThePasswordFromTheLogAndChecksIt) {
  startServer("logLevel = 3\n");
  addAccount("bob", "s3cret");
  auto client = connect();
  EXPECT_EQ(finalOf(*client, "setProtocol 3"), "OK ");
  // The three spellings of the command show that its case does not matter, while the log keeps the
  // one the client used.
  EXPECT_EQ(finalOf(*client, "LOGIN bob wrong"), "ERR Invalid password.");
  EXPECT_EQ(finalOf(*client, "login nobody s3cret"), "ERR Unknown user.");
  EXPECT_EQ(finalOf(*client, "Login bob s3cret"), "OK LOGIN completed");
  std::string hash = Accounts::hashPassword("s3cret");
  // Hashing the same password again must give the same text, or this line could not be predicted.
  // Waiting for it also gives the two searches below their meaning: by then the log has caught up
  // with the logins.
  ASSERT_TRUE(server_->waitForOutput("command: <Login bob " + hash + ">")) << server_->output();
  EXPECT_EQ(server_->output().find("s3cret"), std::string::npos);
  EXPECT_EQ(server_->output().find("wrong"), std::string::npos);
  // The account's own name now owns the sessions.
  EXPECT_EQ(finalOf(*client, "newSession disc1"), "OK ");
  EXPECT_TRUE(fs::exists(inst_.spoolDir + "/bob-disc1/TRVserver.info"));
}

TEST_F(CommandsTest, NamesFromTheClientNeverBreakARecordOrAName) {
  startServer("logLevel = 3\n");
  // An account whose name the lookup also finds for "\n" or ":" in place of its "_".
  const std::string account = "evil_20261221 00_00_00 root";
  addAccount(account, "pw");
  {
    auto client = connect();
    ASSERT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    // The decoded newline would turn into "_" and match the account, so this login has to fail
    // although the password is right.
    EXPECT_EQ(finalOf(*client, "login evil%0A20261221%2000:00:00%20root pw"), "ERR Unknown user.");
    // A ":" in place of "_" is accepted by the lookup. What follows must then use the name as
    // stored and not as typed, which the directory name below shows.
    EXPECT_EQ(finalOf(*client, "login evil_20261221%2000:00:00%20root pw"), "OK LOGIN completed");
    EXPECT_EQ(finalOf(*client, "newSession disc"), "OK ");
    EXPECT_TRUE(fs::exists(inst_.spoolDir + "/" + account + "-disc/TRVserver.info")) << "the account's own name";
    EXPECT_EQ(finalOf(*client, "newSession two%0Alines"), "OK ");
    EXPECT_TRUE(fs::exists(inst_.spoolDir + "/" + account + "-two_lines/TRVserver.info"));
    EXPECT_EQ(finalOf(*client, "getSessionInfo two%0Alines"), "OK ") << "found under the same name";
    // The first connection is over before the second begins. The ordered comparison of the two
    // records further down relies on that.
    finalOf(*client, "quit");
    EXPECT_TRUE(client->closedByPeer());
  }
  {
    auto anonymous = connect();
    ASSERT_EQ(finalOf(*anonymous, "setProtocol 4"), "OK ");
    EXPECT_EQ(finalOf(*anonymous, "system lin%0Dux"), "OK ");
    // The two control characters each become "_", so the user part reads "a_b_", and the word
    // "noID" does not appear in the recorded name.
    EXPECT_EQ(finalOf(*anonymous, "user noID a%0Ab%1B"), "OK ");
    finalOf(*anonymous, "quit");
    EXPECT_TRUE(anonymous->closedByPeer());
  }
  std::string record;
  ASSERT_TRUE(waitFor([&] {
    record = fileContents(inst_.logDir + "/connects");
    // The count must be exactly two. A newline that got through from a name would make a third
    // line, and the wait would fail.
    return std::count(record.begin(), record.end(), '\n') == 2;
  }));
  std::istringstream lines(record);
  std::string line;
  // A name may contain blanks, so it is cut out by position: 18 characters stand before it and 20
  // after it.
  std::vector<std::string> users;
  while (std::getline(lines, line)) users.push_back(line.substr(18, line.size() - 18 - 20));
  // Short names are padded to 20 characters, here 11 and nine blanks, while the 27 characters of
  // the account name are kept whole.
  EXPECT_THAT(users, ::testing::ElementsAre(account, "lin_ux-a_b_         ")) << record;
  // The log shows the refused name with "_" in place of its newline.
  EXPECT_TRUE(server_->waitForOutput("command: <login evil_20261221 00:00:00 root ")) << server_->output();
  EXPECT_EQ(server_->output().find("evil\n"), std::string::npos);
}

TEST_F(CommandsTest, FailedLoginsSlowTheConnectionAndThePeerDown) {
  startServer();
  addAccount("bob", "s3cret");
  // Returns the milliseconds one command took and hands its reply back through the pointer. The
  // steady clock is not disturbed when the system time is set.
  auto timed = [](ProtocolClient& client, const std::string& line, std::string* reply) {
    auto started = std::chrono::steady_clock::now();
    *reply = finalOf(client, line);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  std::string reply;
  auto first = connect();
  ASSERT_EQ(finalOf(*first, "setProtocol 3"), "OK ");
  EXPECT_EQ(finalOf(*first, "login bob guess1"), "ERR Invalid password.");
  // The least waits of 240, 490 and 990 ms follow a delay that doubles from 250 ms with each
  // failure, less 10 ms of tolerance. The first failure is answered without a timing check.
  EXPECT_GE(timed(*first, "login bob guess2", &reply), 240);
  EXPECT_EQ(reply, "ERR Invalid password.");
  // An unknown name counts as a failure like a wrong password, so changing names does not shorten
  // the wait.
  EXPECT_GE(timed(*first, "login nobody guess3", &reply), 490);
  EXPECT_EQ(reply, "ERR Unknown user.");
  // A new connection from the same address starts where the last one stopped, and
  // the right password still works.
  auto second = connect();
  ASSERT_EQ(finalOf(*second, "setProtocol 3"), "OK ");
  // Three failures stand against the address by now, so even the right password on a new
  // connection waits about a second.
  EXPECT_GE(timed(*second, "login bob s3cret", &reply), 990);
  EXPECT_EQ(reply, "OK LOGIN completed");
}

TEST_F(CommandsTest, BelowLevelThreeLoginChangesNothing) {
  startServer("anonymousUse = off\n");
  addAccount("bob", "s3cret");
  auto client = connect();
  EXPECT_EQ(finalOf(*client, "login bob s3cret"), "OK LOGIN completed");
  // With anonymous use off, any command outside the identity group shows whether the login took
  // effect. Here it did not, in spite of the OK.
  EXPECT_EQ(finalOf(*client, "noop"), "ERR Anonymous use is not permitted.");
}

TEST_F(CommandsTest, AnonymousGateLetsOnlyTheIdentityCommandsThrough) {
  startServer("anonymousUse = off\n");
  addAccount("bob", "s3cret");
  auto client = connect();
  // setProtocol has to be among these commands, since the login at the end of the test counts only
  // from level 3 on.
  for (const char* allowed : {"system linux 6", "user 1000 bob", "client x", "vm", "setProtocol 3"}) {
    EXPECT_EQ(finalOf(*client, allowed), "OK ") << allowed;
  }
  // The empty line is in the list on purpose: the gate answers before the line is looked at, and
  // only after the login does it get "empty command".
  for (const char* refused : {"noop", "newSession", "list /", "setCopies 2", ""}) {
    EXPECT_EQ(finalOf(*client, refused), "ERR Anonymous use is not permitted.") << refused;
  }
  EXPECT_EQ(finalOf(*client, "login bob s3cret"), "OK LOGIN completed");
  EXPECT_EQ(finalOf(*client, "noop"), "OK ");
  EXPECT_EQ(finalOf(*client, ""), "ERR empty command");
}

TEST_F(CommandsTest, ArgumentCountsLoginAndSessionAreChecked) {
  startServer();
  auto client = connect();
  // The rows use correct argument counts wherever a login or a session is what is missing, so that
  // check is the one that answers. One connection takes them all, which also shows that an error
  // does not end it. The name in the reply is spelled as the client sent it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"getSessionInfo", "ERR in command getSessionInfo"},
      {"GETSESSIONINFO a b", "ERR in command GETSESSIONINFO"},
      {"login onlyone", "ERR error in command"},
      {"newSession a b", "ERR error in command"},
      {"listProjects x", "ERR error in command"},
      {"changePassword x", "ERR Not logged in."},
      {"saveProject p", "ERR Not logged in."},
      {"mkdir a 755 0", "ERR no open session"},
      {"remove a", "ERR no open session"},
      {"burnSession", "ERR no open session"},
      {"putFileStart a", "ERR no open session"},
      {"frobnicate", "ERR unknown command"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(finalOf(*client, line), reply) << line;
  // An upload refused for want of a session drops its bytes.
  client->sendLine("putFile a 5 644 0");
  // These are exactly the 5 bytes announced. Were they not dropped, they would run as a command
  // and add a reply of their own, and the exchange below would be out of step.
  client->sendBytes("noop\n");
  EXPECT_EQ(ProtocolClient::last(client->readReply()), "ERR no open session");
  EXPECT_EQ(client->command("noop"), std::vector<std::string>{"OK "});
}

TEST_F(CommandsTest, DotDotComponentsAreRejectedAndTheBytesSkipped) {
  startServer();
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  for (const char* name : {"..", "../x", "a/../b", "a//..", "x/.."}) {
    SCOPED_TRACE(name);
    // The rejected file's bytes look like a command: they must not be run as one.
    EXPECT_EQ(putFile(*client, name, "quit\n"), "ERR file name contains /../");
    EXPECT_EQ(finalOf(*client, std::string("mkdir ") + name + " 755 0"), "ERR file name contains /../");
  }
  // The rule covers every argument and not just file names: the system and user words end up in
  // directory names, and linkTrack is refused for its first word.
  for (const char* line : {"remove ../a", "list ..", "stat a/../..", "linkFile ../etc x", "linkTrack .. wav",
                           "system a/../b", "user 1 ..", "setBootImage ../boot.img"}) {
    EXPECT_EQ(finalOf(*client, line), "ERR file name contains /../") << line;
  }
  // Dots inside a longer name are allowed, and the missing directory on the way is created.
  EXPECT_EQ(putFile(*client, "a..b/c..", "ok"), "OK file stored");
  EXPECT_EQ(fileContents(onlySessionDir() + "/track001/a..b/c.."), "ok");
}

TEST_F(CommandsTest, UnnamedAnonymousSessionIsRemovedAtTheEnd) {
  startServer();
  auto client = connect();
  // The system and user words go into the name of an anonymous session's directory, so they are
  // sent before newSession.
  finalOf(*client, "system linux 6");
  finalOf(*client, "user 1000 ann");
  ASSERT_EQ(finalOf(*client, "newSession wanted"), "OK ");
  // Not logged in: the session takes the connection number, not the name asked for.
  std::string dir = onlySessionDir();
  EXPECT_TRUE(std::regex_match(fs::path(dir).filename().string(), std::regex(R"(:linux_1000_ann-\d{4})"))) << dir;
  ASSERT_EQ(putFile(*client, "f", "data"), "OK file stored");
  EXPECT_EQ(finalOf(*client, "quit"), "OK ");
  EXPECT_TRUE(client->closedByPeer());
  // The directory may still be there for a moment after the connection has closed, hence the wait.
  EXPECT_TRUE(waitFor([&] { return !fs::exists(dir); }));
}

TEST_F(CommandsTest, NamedSessionOfAnAccountIsKeptAndReopened) {
  startServer();
  addAccount("carol", "pw");
  {
    auto client = login("carol", "pw");
    ASSERT_EQ(finalOf(*client, "newSession music"), "OK ");
    ASSERT_EQ(putFile(*client, "a", "1"), "OK file stored");
    ASSERT_EQ(putFile(*client, "b", "22"), "OK file stored");
    ASSERT_EQ(finalOf(*client, "closeSession"), "OK ");
    // The counts come from a session that is closed but kept: two files, both uploaded into the
    // first track.
    EXPECT_EQ(client->command("getSessionInfo music"),
              (std::vector<std::string>{"HINT files 2", "HINT tracks 1", "OK "}));
    // The hint gives the name the client chose, without the "carol-" that its directory bears.
    EXPECT_EQ(client->command("listSessions"), (std::vector<std::string>{"HINT music", "OK "}));
    finalOf(*client, "quit");
  }
  auto client = login("carol", "pw");
  EXPECT_EQ(client->command("openSession music"),
            (std::vector<std::string>{"HINT files 2", "HINT tracks 1", "OK "}));
  ASSERT_EQ(putFile(*client, "c", "333"), "OK file stored");
  EXPECT_EQ(fileContents(inst_.spoolDir + "/carol-music/track002/c"), "333") << "a reopened session starts a new track";
  // A fresh session of the same name starts empty.
  EXPECT_EQ(client->command("newSession music"), std::vector<std::string>{"OK "});
  EXPECT_FALSE(fs::exists(inst_.spoolDir + "/carol-music/track001"));
}

TEST_F(CommandsTest, NewAccountRefusesReservedAndInvalidNames) {
  startServer();
  std::string record = installMailStandIn(0);
  auto client = connect();
  // The four backslashes in the source are two on the wire, and decoding turns them into the
  // single one that is refused.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"log", "ERR reserved user name"},         {"CDinfos", "ERR reserved user name"},
      {"my.log", "ERR reserved user name"},      {"a.vlog", "ERR reserved user name"},
      {"a-b", "ERR invalid user name"},          {"a:b", "ERR invalid user name"},
      {"a/b", "ERR invalid user name"},          {"a\\\\b", "ERR invalid user name"},
      {"a..b", "ERR invalid user name"},
  };
  for (const auto& [name, reply] : cases) {
    EXPECT_EQ(finalOf(*client, "newAccount " + name + " x@example.org"), reply) << name;
  }
  // An address that begins with "-" would be read by the mail program as an option.
  EXPECT_EQ(finalOf(*client, "newAccount dave -oQ/tmp/x"), "ERR invalid eMail address");
  EXPECT_FALSE(fs::exists(record + ".args"));
  EXPECT_EQ(fileContents(inst_.configDir + "accounts"), "");
}

TEST_F(CommandsTest, NewAccountMailsARandomPasswordThatLogsIn) {
  startServer();
  std::string record = installMailStandIn(0);
  auto client = connect();
  // Level 4 decoding: the address reaches the mail program as one argument, blank and all.
  ASSERT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
  ASSERT_EQ(finalOf(*client, "newAccount erin erin%20%3Bx@example.org"), "OK added");
  EXPECT_EQ(fileContents(record + ".args"), "-s\nVellumcast Account\nerin ;x@example.org\n");
  std::smatch m;
  // The match keeps iterators into this string, so it has to be a named variable that lives until
  // the password is taken from m[1] below.
  std::string input = fileContents(record + ".input");
  ASSERT_TRUE(std::regex_match(input, m, std::regex("User: erin, Password: ([A-Z]{8})\n"))) << input;
  EXPECT_EQ(finalOf(*client, "newAccount erin y@example.org"), "ERR ID already in use.");
  auto again = connect();
  EXPECT_EQ(finalOf(*again, "setProtocol 3"), "OK ");
  // The captured eight letters are the only place where the password can be learned, and logging
  // in with them shows that the mail carries the one that was stored.
  EXPECT_EQ(finalOf(*again, "login erin " + m[1].str()), "OK LOGIN completed");
}

TEST_F(CommandsTest, NewAccountIsTakenBackWhenTheMailFails) {
  startServer();
  installMailStandIn(1);
  auto client = connect();
  EXPECT_EQ(finalOf(*client, "newAccount frank f@example.org"), "ERR Sending an eMail to f@example.org failed.");
  // The reply alone is not enough: an entry left behind would block the name for a second attempt
  // with "ID already in use".
  EXPECT_EQ(fileContents(inst_.configDir + "accounts").find("frank"), std::string::npos);
}

TEST_F(CommandsTest, ManagedAccountsAreMadeByTheAdminOnly) {
  startServer("managedAccounts = on\n");
  auto client = connect();
  // The request is well formed and no mail program is installed, so the setting alone explains the
  // refusal.
  EXPECT_EQ(finalOf(*client, "newAccount gina g@example.org"), "ERR Ask the admin for an account!");
}

TEST_F(CommandsTest, ChangedPasswordLogsIn) {
  startServer();
  addAccount("hank", "old");
  {
    auto client = login("hank", "old");
    EXPECT_EQ(finalOf(*client, "changePassword new"), "OK ");
  }
  auto client = connect();
  finalOf(*client, "setProtocol 3");
  // The old password has to fail on a new connection, which shows that the change reached the
  // stored account.
  EXPECT_EQ(finalOf(*client, "login hank old"), "ERR Invalid password.");
  EXPECT_EQ(finalOf(*client, "login hank new"), "OK LOGIN completed");
  // Changing the password rewrites the entry, and the address after the last field separator must
  // survive that.
  EXPECT_NE(fileContents(inst_.configDir + "accounts").find(":hank@example.org"), std::string::npos);
}

TEST_F(CommandsTest, ProjectRecordsTheRecordableCommandsUntilAnotherOne) {
  startServer();
  addAccount("ivy", "pw");
  auto client = login("ivy", "pw");
  // From here on the recordable commands go into the project and are not carried out, until a
  // command of another kind closes it.
  ASSERT_EQ(finalOf(*client, "saveProject p1"), "OK ");
  EXPECT_EQ(finalOf(*client, "mkdir docs 755 0"), "OK ") << "recorded, not run: there is no session";
  EXPECT_EQ(finalOf(*client, "add a b"), "OK ");
  // noop is not recordable: it runs, ends the recording and does not show up when the project is
  // loaded.
  EXPECT_EQ(finalOf(*client, "noop"), "OK ");
  EXPECT_EQ(finalOf(*client, "mkdir after 755 0"), "ERR no open session") << "the project is closed";
  EXPECT_EQ(client->command("loadProject p1"),
            (std::vector<std::string>{"HINT mkdir docs 755 0", "HINT add a b", "OK "}));
  std::vector<std::string> listing = client->command("listProjects");
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_TRUE(std::regex_match(listing[0], std::regex(R"(HINT p1 0 0 0 \d+)"))) << listing[0];
  EXPECT_EQ(finalOf(*client, "loadProject missing"), "ERR Cannot open " + inst_.homeDir + "/projects/ivy/missing");
}

TEST_F(CommandsTest, ExportDirectoryIsListedWithEncodedNamesAndAudioTimes) {
  startServer();
  writeAll(inst_.exportDir + "/shared/a file%.txt", "12345");
  fs::create_directories(inst_.exportDir + "/shared/sub");
  // A WAV header for 2 seconds of CD audio, without the samples.
  std::string wav = "RIFF" + std::string("\x24\xb1\x05\x00", 4) + "WAVEfmt " + std::string("\x10\0\0\0\1\0\2\0", 8) +
                    std::string("\x44\xac\0\0\x10\xb1\x02\0\4\0\x10\0", 12) + "data" +
                    std::string("\x20\x62\x05\x00", 4);
  // The file is 44 bytes long, but its header announces 352800 bytes of samples. At 176400 bytes a
  // second that makes the 2 seconds in the listing, so the time comes from the header and not from
  // the file size.
  writeAll(inst_.exportDir + "/shared/song.wav", wav);
  auto client = connect();
  std::vector<std::string> listing = client->command("list shared/");
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.back(), "OK list done");
  // The order in which a directory is read is not fixed, so the hints are sorted and the closing
  // line is left at the end. Sorting is by character, which puts size 44 before size 5.
  std::sort(listing.begin(), listing.end() - 1);
  // The size of a directory depends on the file system, so the expected value is read and not
  // written down.
  struct stat sub = {};
  ASSERT_EQ(::stat((inst_.exportDir + "/shared/sub").c_str(), &sub), 0);
  EXPECT_EQ(listing, (std::vector<std::string>{"HINT d " + std::to_string(sub.st_size) + " sub", "HINT f 44 song.wav WAV 2", "HINT f 5 a%20file%25.txt",
                                               "OK list done"}));
  // The blank makes two arguments where one is allowed, so there is just an error line, without a
  // hint. The next check writes the blank as "\_" and succeeds.
  EXPECT_EQ(client->command("stat shared/a file%.txt").size(), 1u) << "level 1 keeps % as it is, blank splits";
  EXPECT_EQ(client->command("stat shared/a\\_file%.txt"), (std::vector<std::string>{"HINT f 5", "OK "}));
  EXPECT_EQ(finalOf(*client, "stat nothing"), "ERR does not exist");
  EXPECT_EQ(finalOf(*client, "list nothing"), "ERR not a directory");
}

TEST_F(CommandsTest, ServerFilesAreLinkedIntoTheSession) {
  startServer();
  writeAll(inst_.exportDir + "/pub/readme", "read me");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  EXPECT_EQ(finalOf(*client, "linkFile pub/readme docs/readme"), "OK file linked");
  EXPECT_EQ(finalOf(*client, "linkFile pub/none x"), "ERR File pub/none does not exist on the server");
  EXPECT_EQ(finalOf(*client, "linkTrack pub/none.wav wav"), "ERR Track pub/none.wav does not exist on the server");
  std::string link = onlySessionDir() + "/track001/docs/readme";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), inst_.exportDir + "/pub/readme");
  // Nothing may be written through a link into the server's own files.
  EXPECT_EQ(finalOf(*client, "linkFile pub docs2"), "OK file linked");
  EXPECT_EQ(putFile(*client, "docs2/readme", "overwritten"), "ERR file name contains link");
  // The content is checked as well, since an upload could be refused after the file had already
  // been opened and emptied.
  EXPECT_EQ(fileContents(inst_.exportDir + "/pub/readme"), "read me");
}

TEST_F(CommandsTest, SessionSlotsAreWaitedForAndTheWaitCanBeCancelled) {
  // With a single slot, the holder's session makes each further newSession wait.
  startServer("maxOpenSessions = 1\n");
  auto holder = connect();
  ASSERT_EQ(finalOf(*holder, "newSession"), "OK ");
  {
    auto impatient = connect();
    impatient->sendLine("newSession");
    std::string line;
    ASSERT_TRUE(impatient->readLine(line));
    EXPECT_EQ(line, "HINT rank 1");
    impatient->sendLine("cancel");
    EXPECT_EQ(ProtocolClient::last(impatient->readReply()), "ERR Waiting for session cancelled.");
    // The cancel line itself is answered by nothing: the next reply is the noop's.
    EXPECT_EQ(impatient->command("noop"), std::vector<std::string>{"OK "});
  }
  auto patient = connect();
  patient->sendLine("newSession");
  std::string line;
  ASSERT_TRUE(patient->readLine(line));
  // The rank is 1 again, so the cancelled client has left the queue.
  EXPECT_EQ(line, "HINT rank 1");
  ASSERT_EQ(finalOf(*holder, "closeSession"), "OK ");
  std::vector<std::string> rest = patient->readReply();
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "OK ");
  // Between the first rank and the OK only progress lines for rank 1 may come, and how many there
  // are depends on timing. Writing i + 1 < size leaves out the last line without subtracting from
  // an unsigned number.
  for (size_t i = 0; i + 1 < rest.size(); i++) EXPECT_EQ(rest[i].rfind("199 1 ", 0), 0u) << rest[i];
}

}  // namespace
}  // namespace protocol_test
