// End-to-end tests of TRVclient against a real server on a throw-away installation.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ClientRunner.h"
#include "ClientServerTest.h"
#include "CuttingProxy.h"
#include "TerminalClient.h"
#include "support/FileContents.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace fs = std::filesystem;

namespace {

// Runs the real client program against a real server and compares three things: the exit status,
// the text the client prints, and what arrived in the session directory or on the simulated disc.
// A test starts the server with the settings it needs, prepares files below the installation's
// root and then runs the client once or several times, so later runs often depend on what earlier
// ones left behind. Burning tests use startBurnServer and move discs with simctl; a disc that a
// job ejected has to be put back with "close" before the next job. The expected statuses are 1 for
// a refusal, 2 for bad input, 3 for connection trouble, 4 for a failed write and 130 for an
// interrupt.
class ClientEndToEndTest : public ClientServerTest {};

// Relative path -> what a compared tree holds there ("d" or "f" + mode + time + bytes).
std::map<std::string, std::string> describeTree(const std::string& root, bool withDirectoryTimes) {
  // A map keyed by relative path makes two trees comparable whatever order the file system lists
  // them in, and a failed comparison shows the differing entries.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    struct stat st{};
    EXPECT_EQ(stat(it->path().c_str(), &st), 0) << rel;
    // For directories only the kind and, on request, the time count; their mode is not compared.
    if (S_ISDIR(st.st_mode)) {
      out[rel] = "d" + (withDirectoryTimes ? " " + std::to_string(st.st_mtime) : std::string());
    } else {
      std::ostringstream text;
      // The mode is printed in octal and the stream set back to decimal at once, as the time after
      // it would otherwise come out in octal too. The file's bytes stand last, so they cannot be
      // confused with the fields before them.
      text << "f " << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_mtime << " "
           << fileContents(it->path().string());
      out[rel] = text.str();
    }
  }
  return out;
}

// Sends names that a line-based protocol could trip over: blanks, percent signs, leading dashes,
// quotes, a backslash and bytes that are no UTF-8. Names, contents, modes and times must survive.
TEST_F(ClientEndToEndTest, TreeWithOddNamesArrivesByteForByte) {
  startServer();
  std::string tree = inst_.root + "/upload/tree";
  fs::create_directories(tree + "/sub dir/deeper/empty");
  fs::create_directories(tree + "/-dash dir");
  const std::vector<std::pair<std::string, mode_t>> files = {
      {"a b  c.txt", 0644},
      {"100% %41 sure", 0600},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", 0640},  // UTF-8 of two, three and four bytes
      {"latin1 \xe9\xff", 0644},                              // no UTF-8 at all
      {"-leading minus", 0755},
      {std::string(240, 'L') + ".long", 0444},
      {"sub dir/deeper/back\\slash_", 0700},
      {"-dash dir/+plus=equals;semi'quote\"", 0664},
  };
  unsigned seed = 1;
  for (const auto& [name, mode] : files) {
    // The seed gives each file its own size, bytes and day: the first has 3001 bytes and the
    // eighth 24008, with times one day apart. A mix-up of two files therefore shows in the
    // comparison.
    writeBytes(tree + "/" + name, randomBytes(seed * 3001 % 70000, seed), mode, 1000000000 + seed * 86400);
    ++seed;
  }
  writeBytes(tree + "/empty file", "", 0644, 1234567890);
  // Directory times are set after the files are written, because creating an entry changes the
  // time of the directory that holds it.
  setTime(tree + "/sub dir/deeper/empty", 1100000000);
  setTime(tree + "/sub dir/deeper", 1200000000);
  setTime(tree + "/sub dir", 1300000000);
  std::string image = inst_.root + "/upload/disc.iso";
  writeBytes(image, randomBytes(100000, 99), 0644, 1);

  ClientRunner::Result r = client(asAlice({"upload", "-s", "odd", tree, "--iso", image}));
  // The server's output is added to the message, since the reason for a failed upload may be
  // visible only there.
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_EQ(r.out, "");  // quiet when nobody watches
  EXPECT_EQ(r.err, "");

  std::string session = sessionDir(kUser, "odd");
  ASSERT_TRUE(fs::is_directory(session + "/track001")) << r.err;
  // The first argument of the upload became track 1 and the image track 2, in the order of the
  // command line.
  EXPECT_EQ(describeTree(session + "/track001", true), describeTree(tree, true));
  EXPECT_EQ(fileContents(session + "/track002.iso"), fileContents(image));

  ClientRunner::Result info = client(asAlice({"info", "odd"}));
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // The eight listed files and the empty one make 9; the image counts as a track but not as a
  // file.
  EXPECT_EQ(info.out, "files " + std::to_string(files.size() + 1) + "\ntracks 2\n");
  ClientRunner::Result sessions = client(asAlice({"sessions"}));
  ASSERT_EQ(sessions.exitCode, 0) << sessions.err;
  EXPECT_EQ(sessions.out, "odd\n");
  sessions = client(asAlice({"sessions", "-l"}));
  EXPECT_EQ(sessions.out, "odd  files " + std::to_string(files.size() + 1) + "  tracks 2\n") << sessions.err;

  // A second upload adds a track and leaves the first one alone.
  std::string more = inst_.root + "/upload/more";
  fs::create_directories(more);
  writeBytes(more + "/x", "x", 0644, 5);
  r = client(asAlice({"upload", "-s", "odd", more}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fileContents(session + "/track003/x"), "x");
  EXPECT_EQ(describeTree(session + "/track001", true), describeTree(tree, true));
  // --replace starts afresh.
  r = client(asAlice({"upload", "-s", "odd", "--replace", more}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The new session starts again at track 1, and the missing image of track 2 shows that the old
  // tracks are gone rather than overwritten one by one.
  EXPECT_TRUE(fs::exists(session + "/track001/x"));
  EXPECT_FALSE(fs::exists(session + "/track002.iso"));

  // A name with a control character would reach the disc's directory as it stands:
  // the server refuses it, and the client says which file.
  std::string control = inst_.root + "/upload/control";
  fs::create_directories(control);
  // The line feed in this name is the harder part, as the protocol itself ends its commands with
  // one.
  writeBytes(control + "/tab\tand\nline feed", "x", 0644, 5);
  r = client(asAlice({"upload", "-s", "control", control}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("file name contains control character"), std::string::npos) << r.err;
}

TEST_F(ClientEndToEndTest, AudioTrackArrivesAsCdAudio) {
  startServer();
  std::string wav = inst_.root + "/upload/tone.wav";
  fs::create_directories(inst_.root + "/upload");
  // Three seconds of sound in the CD's own format, 44100 stereo samples of 16 bits a second.
  // Without sox there is no input to test with, so the test is skipped instead of failing.
  if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 3 sine 440 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "sox cannot make a test tone";
  }
  std::string notes = inst_.root + "/upload/notes";
  fs::create_directories(notes);
  writeBytes(notes + "/liner.txt", "liner notes", 0644, 1);

  ClientRunner::Result r = client(asAlice({"upload", "-s", "audio", "--audio", wav, notes}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  std::string track = fileContents(sessionDir(kUser, "audio") + "/track001.wav");
  std::string original = fileContents(wav);
  // The sizes must agree before the tails are compared. A plain WAV header takes 44 bytes; behind
  // it lie 3 x 44100 x 4 = 529200 bytes of sound, which have to be identical.
  ASSERT_EQ(track.size(), original.size());
  // A CD-format WAV passes unchanged behind a header of the server's own.
  EXPECT_EQ(track.substr(44), original.substr(44));
  EXPECT_EQ(fileContents(sessionDir(kUser, "audio") + "/track002/liner.txt"), "liner notes");

  // A track of a type the name does not tell is refused before anything is sent.
  r = client(asAlice({"upload", "-s", "audio", "--audio", notes + "/liner.txt"}));
  // The text file exists and is readable, so the refusal comes from its ending, which names no
  // audio type.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("audio type"), std::string::npos) << r.err;
}

// Breaks the connection in the middle of a file and checks both ends: the client must say so, and
// the server must free the session for another try.
TEST_F(ClientEndToEndTest, InterruptedUploadIsReportedAndTheServerServesOn) {
  startServer();
  std::string tree = inst_.root + "/upload/big";
  fs::create_directories(tree);
  writeBytes(tree + "/big", randomBytes(8 << 20, 7), 0644, 1);

  // The proxy passes 3 MiB and then cuts, while the file alone has 8 MiB, so the cut falls inside
  // its data. Only the first upload goes through the proxy's port; the later ones talk to the
  // server directly.
  CuttingProxy proxy(inst_.port, 3 << 20);
  ClientRunner::Result r = client(asAlice({"upload", "-s", "cut", tree}, proxy.port()));
  EXPECT_TRUE(proxy.cut());
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("lost"), std::string::npos) << r.err;

  // The server goes on serving, and the same session can be filled anew once the
  // cut connection's thread has noticed the end and let the session go.
  for (int attempt = 0; attempt < 50; ++attempt) {
    r = client(asAlice({"upload", "-s", "cut", "--replace", tree}));
    if (r.err.find("The session ID is already active.") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_EQ(fileContents(sessionDir(kUser, "cut") + "/track001/big"), fileContents(tree + "/big"));
}

TEST_F(ClientEndToEndTest, RefusalInTheMiddleOfAnUploadShowsTheServersText) {
  // The limit is 1048576 bytes. Two parts of 400000 bytes fit, and the third would bring the total
  // to 1200000, so part2 is the file that must be named.
  startServer("maxMBytesPerSession = 1");
  std::string tree = inst_.root + "/upload/toobig";
  fs::create_directories(tree);
  for (int i = 0; i < 5; ++i) writeBytes(tree + "/part" + std::to_string(i), randomBytes(400000, i), 0644, 1);

  ClientRunner::Result r = client(asAlice({"upload", "-s", "full", tree}));
  EXPECT_EQ(r.exitCode, 1);
  // The first refused file is named; the commands sent after it on the same line
  // were answered too, so the client ended in step with the server.
  EXPECT_NE(r.err.find("part2: session to big"), std::string::npos) << r.err;
  std::string track = sessionDir(kUser, "full") + "/track001/";
  EXPECT_EQ(fileContents(track + "part1"), fileContents(tree + "/part1"));
  // Adds up what lies in the track, since a refused file must not leave so much behind that the
  // limit is passed after all.
  uintmax_t stored = 0;
  for (const auto& entry : fs::directory_iterator(track)) stored += entry.file_size();
  EXPECT_LE(stored, 1u << 20);
}

// Covers the ways a password can reach the client and the two refusals of a login, a wrong
// password and an unknown user.
TEST_F(ClientEndToEndTest, LogInFailuresShowTheServersText) {
  startServer();
  std::string wrong = inst_.writeFile("client/wrong", "not-it\n");
  ClientRunner::Result r = client(withServer({"-u", kUser, "--password-file", wrong, "sessions"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Invalid password."), std::string::npos) << r.err;

  // A password is supplied although the user does not exist, because without one the client would
  // stop before it asked the server.
  r = client(withServer({"-u", "nobody", "sessions"}), {{"TRVCLIENT_PASSWORD", "whatever"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Unknown user."), std::string::npos) << r.err;

  // No file, no environment and no terminal: the client cannot ask and says so.
  r = client(withServer({"-u", kUser, "sessions"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("password"), std::string::npos) << r.err;

  // The password from the environment and from standard input.
  r = client(withServer({"-u", kUser, "sessions"}), {{"TRVCLIENT_PASSWORD", kPassword}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A dash for the file name means standard input; as in a password file, the line feed at the end
  // is not part of the password.
  r = client(withServer({"-u", kUser, "--password-file", "-", "sessions"}), {}, std::string(kPassword) + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Tries a reading command and an upload without a login, then repeats the upload with one. The
// last step shows that the setting shuts out anonymous users and not uploads as such.
TEST_F(ClientEndToEndTest, AnonymousUseIsRefusedWhenTheServerForbidsIt) {
  startServer("anonymousUse = off");
  ClientRunner::Result r = client(withServer({"sessions"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Anonymous use is not permitted."), std::string::npos) << r.err;

  std::string tree = inst_.root + "/upload/anon";
  fs::create_directories(tree);
  writeBytes(tree + "/f", "data", 0644, 1);
  r = client(withServer({"upload", "-s", "anon", tree}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Anonymous use is not permitted."), std::string::npos) << r.err;

  r = client(asAlice({"upload", "-s", "anon", tree}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fileContents(sessionDir(kUser, "anon") + "/track001/f"), "data");
}

TEST_F(ClientEndToEndTest, GreetingByTheDoorAndBySilence) {
  startServer("maxCopies = 3");
  // Both ways of getting the greeting must give the same result. The option goes in front of
  // "hello" because it belongs to the program and not to the command.
  for (bool door : {true, false}) {
    std::vector<std::string> args = {"hello"};
    if (!door) args.insert(args.begin(), "--no-door");
    ClientRunner::Result r = client(withServer(args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the version line.
    EXPECT_EQ(r.out.rfind("TRVserver Pro 2.6.4c\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("feature maxCopies 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("feature anonymousUse\n"), std::string::npos) << r.out;
  }
  // The port is free, so nobody listens there and connecting fails, which has a status of its own.
  ClientRunner::Result r = client({"-H", "127.0.0.1", "-p", std::to_string(TestInstallation::freePort()), "hello"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}

TEST_F(ClientEndToEndTest, CtrlCEndsTheClientInOrder) {
  startServer();
  // Waiting silently for the greeting gives the signal time to come.
  pid_t pid = ClientRunner::start(scratch(), withServer({"--no-door", "hello"}));
  // Half a second lets the client start and connect but is meant to end before the greeting comes,
  // so the signal meets it while it waits.
  usleep(500 * 1000);
  kill(pid, SIGINT);
  ClientRunner::Result r = ClientRunner::wait(scratch(), pid);
  // The usual status for a program ended by Ctrl-C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.err, "TRVclient: interrupted\n");
  r = client(withServer({"hello"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Creates the files in the server's export directory itself, so the listing, the sizes and the
// links can be compared with known values.
TEST_F(ClientEndToEndTest, ExportDirectoryListingAndLinks) {
  startServer();
  fs::create_directories(inst_.exportDir + "/shared dir");
  writeBytes(inst_.exportDir + "/shared dir/r\xc3\xa9sum\xc3\xa9 100%.txt", "12345", 0644, 1);
  writeBytes(inst_.exportDir + "/top", "abc", 0644, 1);

  ClientRunner::Result r = client(asAlice({"ls"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A set is used because the server need not list the directory in a fixed order.
  std::set<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  // The size of a directory depends on the file system, so it is read here instead of being
  // written into the expected line. The size column is 12 wide and right-aligned: 11 blanks stand
  // before the 3 of "top".
  struct stat dirStat{};
  ASSERT_EQ(stat((inst_.exportDir + "/shared dir").c_str(), &dirStat), 0);
  std::string dirSize = std::to_string(dirStat.st_size);
  EXPECT_EQ(lines, (std::set<std::string>{"d " + std::string(12 - dirSize.size(), ' ') + dirSize + " shared dir",
                                          "f " + std::string(11, ' ') + "3 top"}))
      << r.out;

  r = client(asAlice({"ls", "shared dir"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "f " + std::string(11, ' ') + "5 r\xc3\xa9sum\xc3\xa9 100%.txt\n");
  r = client(asAlice({"stat", "top"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "f 3\n");
  r = client(asAlice({"stat", "missing"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;

  // The second path component of the first name must not appear in the track: both files land
  // directly in "from server", whatever directory they came from.
  r = client(asAlice({"link", "-s", "linked", "--into", "from server", "shared dir/r\xc3\xa9sum\xc3\xa9 100%.txt", "top"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string track = sessionDir(kUser, "linked") + "/track001/from server";
  // The link itself is checked here and the content through a link in the next line, which
  // together show that nothing was copied and that the target is right.
  EXPECT_TRUE(fs::is_symlink(track + "/top"));
  EXPECT_EQ(fileContents(track + "/r\xc3\xa9sum\xc3\xa9 100%.txt"), "12345");
  r = client(asAlice({"link", "-s", "linked", "nothing-there"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("does not exist on the server"), std::string::npos) << r.err;
}

// Creates an account the way a user would, taking the password from the mail, and then logs in
// with it.
TEST_F(ClientEndToEndTest, NewAccountWorksWithTheMailedPassword) {
  // The server mails the password through the mail program found first in PATH.
  std::string mailed = inst_.root + "/mailed";
  std::string mail = inst_.writeFile("bin/mail", "#!/bin/sh\necho \"$@\" > '" + mailed + ".args'\ncat > '" + mailed + "'\n");
  chmod(mail.c_str(), 0755);
  startServer();

  ClientRunner::Result r = client(withServer({"useradd", "carol", "carol@example.org"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_EQ(fileContents(mailed + ".args"), "-s Vellumcast Account carol@example.org\n");
  std::string text = fileContents(mailed);
  const std::string prefix = "User: carol, Password: ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  // The password is taken as the 8 characters right behind the prefix, leaving out whatever
  // follows it in the mail.
  std::string password = text.substr(prefix.size(), 8);
  r = client(withServer({"-u", "carol", "sessions"}), {{"TRVCLIENT_PASSWORD", password}});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  // The name decides and not the address: a second carol is refused even with another address, and
  // "log" is refused although nobody has it.
  r = client(withServer({"useradd", "carol", "other@example.org"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("ID already in use."), std::string::npos) << r.err;
  r = client(withServer({"useradd", "log", "x@example.org"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("reserved user name"), std::string::npos) << r.err;
}

// The steps share one account. Once the password is changed, the usual login of the fixture no
// longer works, so the rest of the test logs in with the new password.
TEST_F(ClientEndToEndTest, PasswordChangeAndProjects) {
  startServer();
  // The old password comes with the fixture's login and the new one through the environment, as
  // there is no terminal to ask at.
  ClientRunner::Result r = client(asAlice({"passwd"}), {{"TRVCLIENT_NEW_PASSWORD", "n3w pass"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = client(asAlice({"sessions"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Invalid password."), std::string::npos) << r.err;
  std::map<std::string, std::string> env = {{"TRVCLIENT_PASSWORD", "n3w pass"}};
  std::vector<std::string> login = {"-u", kUser};

  // Like asAlice but without the password file, so that the new password in the environment is
  // used.
  auto asNewAlice = [&](std::vector<std::string> args) {
    args.insert(args.begin(), login.begin(), login.end());
    return withServer(args);
  };
  const std::string project = "add /some/file\nmkdir a%20b 755 0\nmedium CD-RW\n";
  r = client(asNewAlice({"project", "save", "my project"}), env, project);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = client(asNewAlice({"project", "load", "my project"}), env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The project must come back exactly as it was saved, with its escaped blank and its line feeds.
  EXPECT_EQ(r.out, project);
  r = client(asNewAlice({"project", "list"}), env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The session behind the project is still empty, hence the zeros. The end of the line is left
  // open because only its beginning is compared.
  EXPECT_EQ(r.out.rfind("my project  0 files  0 tracks  0 KB  ", 0), 0u) << r.out;

  // A line the server would run instead of recording is refused before connecting.
  r = client(asNewAlice({"project", "save", "bad"}), env, "add x\nnewSession y\n");
  // The status differs from that of a server's refusal because the client found the bad line, the
  // second one, by itself. The missing file confirms that the good first line was not saved
  // either.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(inst_.homeDir + "/" + kUser + "/bad"));
}


// Writes two sessions onto one disc and reads the files back. The first must leave the disc open,
// and the second must take over the directory of the first.
TEST_F(ClientEndToEndTest, BurnsASessionAndAddsAnotherThatReadsBackFromTheDisc) {
  startBurnServer();
  std::string first = randomBytes(300000, 11);
  uploadSession("one", "first.bin", first);
  inst_.simctl("insert w1 CD-R blank");
  ClientRunner::Result r = client(asAlice({"burn", "--rock-ridge", "--multi", "--verify", "one"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("written ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(", disc left open for another session, verified\n"), std::string::npos) << r.out;

  // The second session is added to the written disc, put back into the writer
  // that ejected it, and closes it.
  inst_.simctl("close w1");
  // Different seeds make the two files differ, so reading the wrong session cannot pass unnoticed.
  std::string second = randomBytes(200000, 12);
  uploadSession("two", "second.bin", second);
  // Rejecting empty discs makes sure that the job continues the written disc. Without --multi this
  // session is the last one and closes it.
  r = client(asAlice({"burn", "--rock-ridge", "--reject-empty", "two"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_NE(r.out.find(", disc closed\n"), std::string::npos) << r.out;

  std::string sessions = inst_.simctl("sessions w1");
  EXPECT_EQ(sessions.rfind("disc CD-R capacity ", 0), 0u) << sessions;
  EXPECT_NE(sessions.find(" closed 1 sessions 2\n"), std::string::npos) << sessions;
  // The start of session 2 is the number right behind the search text, which is 16 characters
  // long. The check for npos must stay fatal, since the offset is added to the position found.
  size_t at = sessions.find("session 2 start ");
  ASSERT_NE(at, std::string::npos) << sessions;
  long start = std::atol(sessions.c_str() + at + 16);
  // The last session holds its own file and, imported, the first session's.
  EXPECT_TRUE(fromDisc("/docs/second.bin", start) == second);
  // Comparing inside EXPECT_TRUE keeps hundreds of thousands of random bytes out of the message
  // when a check fails.
  EXPECT_TRUE(fromDisc("/docs/first.bin", start) == first);
  // Read from the start of the disc, the first session must still be intact by itself.
  EXPECT_TRUE(fromDisc("/docs/first.bin", 0) == first);
}

// The same blank disc is offered in three situations: nobody to ask, the answer given in advance
// by a flag, and a user at a terminal.
TEST_F(ClientEndToEndTest, RefusedBlankDiscIsTakenByTheFlagOrAtTheTerminal) {
  startBurnServer();
  uploadSession("s", "f.txt", "on the disc\n");
  inst_.simctl("insert w1 CD-RW blank");
  // Off a terminal nobody can answer: the job ends instead of waiting.
  ClientRunner::Result r = client(asAlice({"burn", "--reject-empty", "s"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("medium is blank -> eject (--accept-empty takes it)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TRVclient: reservation cancelled\n"), std::string::npos) << r.err;
  // A cancelled job must not have touched the disc.
  EXPECT_NE(inst_.simctl("sessions w1").find("sessions 0"), std::string::npos);

  // The refusal ejected the disc, so the tray is closed before the same disc is tried again.
  inst_.simctl("close w1");
  r = client(asAlice({"burn", "--reject-empty", "--accept-empty", "--multi", "s"}));
  EXPECT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_NE(inst_.simctl("sessions w1").find("sessions 1"), std::string::npos);

  // On a terminal the client asks, and shows the writer and each step.
  inst_.simctl("insert w1 CD-R blank");
  // Needs a terminal, because the client asks its question and shows its progress only there.
  TerminalClient terminal(asAlice({"burn", "--reject-empty", "s"}));
  ASSERT_TRUE(terminal.waitFor("take it anyway? [y/N] ")) << terminal.output();
  terminal.type("y\n");
  EXPECT_EQ(terminal.finish(), 0) << terminal.output();
  // These parts are looked for separately and in no fixed order, as progress lines overwrite each
  // other and their numbers depend on timing.
  for (const char* part : {"insert a blank CD-R into writer 1 (PLEXTOR CD-R   PX-W1210A 1.10)", "making image",
                           "writing       [", "fixating      [", ", disc closed"}) {
    EXPECT_NE(terminal.output().find(part), std::string::npos) << part << "\n" << terminal.output();
  }
  EXPECT_NE(inst_.simctl("sessions w1").find("closed 1 sessions 1"), std::string::npos);
}

// The client should leave as soon as the writer is reserved. The slowed writer gives the test time
// to see that the disc is still empty at that moment.
TEST_F(ClientEndToEndTest, OfflineBurnReturnsOnceTheWriterIsReserved) {
  startBurnServer();
  uploadSession("s", "big.bin", randomBytes(2 << 20, 5));
  inst_.simctl("insert w1 CD-R blank");
  // Four times real speed: the write and its fixating take seconds.
  inst_.simctl("fault w1 slow=4");
  ClientRunner::Result r = client(asAlice({"burn", "--offline", "s"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_EQ(r.out, "insert a blank CD-R into writer 1 (PLEXTOR CD-R   PX-W1210A 1.10); the job goes on at the server "
                   "without this client\n");
  EXPECT_NE(inst_.simctl("sessions w1").find("sessions 0"), std::string::npos) << "the client did not wait";
  std::string sessions;
  // Waits up to 60 seconds, looking ten times a second, for the server to finish the job by
  // itself. Running out of time is reported by the check below, together with the last state seen.
  for (int i = 0; i < 600 && sessions.find("sessions 1") == std::string::npos; ++i) {
    usleep(100 * 1000);
    sessions = inst_.simctl("sessions w1");
  }
  EXPECT_NE(sessions.find("closed 1 sessions 1"), std::string::npos) << sessions << server_->output();
}

TEST_F(ClientEndToEndTest, CtrlCDuringTheReservationCancelsItAndQuietShowsNothing) {
  startBurnServer();
  uploadSession("s", "f.txt", "x\n");
  // No disc: the writer waits for one until the user gives up.
  TerminalClient terminal(asAlice({"burn", "s"}));
  ASSERT_TRUE(terminal.waitFor("insert a blank CD-R into writer 1")) << terminal.output();
  // The terminal shows that the writer is still waiting.
  ASSERT_TRUE(terminal.waitFor("waiting for the disc  0:01")) << terminal.output();
  // The character a terminal turns into SIGINT, so the interrupt arrives just as if the user had
  // pressed Ctrl-C.
  terminal.type("\x03");
  EXPECT_EQ(terminal.finish(), 130) << terminal.output();
  EXPECT_NE(terminal.output().find("TRVclient: reservation cancelled"), std::string::npos) << terminal.output();
  // The writer is free again; --quiet keeps the terminal empty however the job goes.
  inst_.simctl("insert w1 CD-R blank");
  // Runs on a terminal on purpose: without one the client shows no progress anyway, and --quiet
  // would prove nothing. That this job succeeds also shows that the cancelled one gave the writer
  // back.
  TerminalClient quiet(asAlice({"--quiet", "burn", "s"}));
  EXPECT_EQ(quiet.finish(), 0) << quiet.output();
  EXPECT_EQ(quiet.output(), "");
  EXPECT_NE(inst_.simctl("sessions w1").find("sessions 1"), std::string::npos);
}

TEST_F(ClientEndToEndTest, FailedWriteGivesTheFailureStatusAndTheServersText) {
  startBurnServer();
  uploadSession("s", "big.bin", randomBytes(1 << 20, 6));
  inst_.simctl("insert w1 CD-R blank");
  // The fault is set before the job starts and hits during the write, after the reservation and
  // the image have gone well.
  inst_.simctl("fault w1 writeError=100");
  ClientRunner::Result r = client(asAlice({"burn", "s"}));
  // A failed write has its own status, so a script can tell a spoilt disc from a refusal that left
  // the disc as it was.
  EXPECT_EQ(r.exitCode, 4) << r.err << server_->output();
  EXPECT_EQ(r.out, "");
  // The text of cdrecord's failed command, as the server reports it.
  EXPECT_EQ(r.err, "TRVclient: write error\n");
  EXPECT_NE(inst_.simctl("sessions w1").find("track 1 session 1"), std::string::npos) << "the spoilt track stays";
}

// Follows one rewritable disc from an anonymous upload through the burn to being blanked again.
TEST_F(ClientEndToEndTest, UploadAndBurnInOneConnectionThenBlankTheDisc) {
  startBurnServer();
  std::string tree = inst_.root + "/upload/anon";
  fs::create_directories(tree);
  writeBytes(tree + "/note.txt", "written anonymously\n", 0644, 1000000000);
  inst_.simctl("insert w1 CD-RW blank");
  // Without a login the session lives only as long as this one connection.
  ClientRunner::Result r = client(withServer({"upload", tree, "--burn", "--rock-ridge"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_NE(r.out.find(", disc closed\n"), std::string::npos) << r.out;
  EXPECT_EQ(fromDisc("/note.txt"), "written anonymously\n");

  // After the burn the disc lies in the open tray, and blanking needs it back in the writer.
  inst_.simctl("close w1");
  r = client(withServer({"blank", "--medium", "CD-RW", "all"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  EXPECT_EQ(r.out, "disc blanked\n");
  // Zero sessions and an open disc are the state of a fresh one, so the blanking really happened
  // and was not only reported.
  EXPECT_NE(inst_.simctl("sessions w1").find("closed 0 sessions 0"), std::string::npos) << inst_.simctl("sessions w1");
}

// Copies from a reader to a writer, with the master arriving only after the client has asked for
// it.
TEST_F(ClientEndToEndTest, CopyAsksForTheMasterAndWritesItOntoTheBlankDisc) {
  // The writer is added first, yet the prompts below call the reader drive 1 and the writer number
  // 2, because read-only drives come first in the server's table. Both have to exist before the
  // server starts, so that detection finds them.
  inst_.simctl("add w1 cdwriter");
  inst_.simctl("add r1 cdrom");
  startBurnServer();
  std::string tree = inst_.root + "/master";
  fs::create_directories(tree);
  std::string bytes = randomBytes(500000, 21);
  writeBytes(tree + "/song.bin", bytes, 0644, 1000000000);
  std::string image = inst_.root + "/master.iso";
  // Rock Ridge names, switched on by -R, keep "song.bin" in lower case, which is the name looked
  // for on the copy at the end.
  ASSERT_EQ(std::system(("genisoimage -quiet -R -o '" + image + "' '" + tree + "' 2>/dev/null").c_str()), 0);
  inst_.simctl("insert w1 CD-R blank");

  TerminalClient terminal(asAlice({"copy", "--verify"}));
  ASSERT_TRUE(terminal.waitFor("TRVclient: Please insert the master CD into the drive No. 1")) << terminal.output();
  // Inserted only after the prompt was seen, so the test also proves that the client waits for the
  // master instead of failing without one.
  inst_.simctl("insert r1 CD-ROM image='" + image + "'");
  EXPECT_EQ(terminal.finish(), 0) << terminal.output() << server_->output();
  EXPECT_NE(terminal.output().find("insert a blank CD-R for the copy into writer 2"), std::string::npos)
      << terminal.output();
  EXPECT_NE(terminal.output().find("copied "), std::string::npos) << terminal.output();
  EXPECT_NE(terminal.output().find(", verified"), std::string::npos) << terminal.output();
  // The bytes are compared with those the master was made from, which covers the whole way through
  // reading, writing and verifying.
  EXPECT_TRUE(fromDisc("/song.bin") == bytes);
}

// Checks the table of a single query in full, then the repeated display, and finally the status
// when no server answers.
TEST_F(ClientEndToEndTest, StatusShowsTheWritersOnceOrUntilCtrlC) {
  startBurnServer();
  ClientRunner::Result r = client(withServer({"status"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  // The beginning must match to the letter, including the column widths. The count of 0 shows that
  // the status query does not count itself among the open connections.
  EXPECT_EQ(r.out.rfind("WRITER  STATE  MEDIA        DESCRIPTION\n"
                        "1       free   CD-R, CD-RW  PLEXTOR CD-R   PX-W1210A 1.10\n\n"
                        "connections: 0 of 10 open\n",
                        0),
            0u)
      << r.out;

  pid_t pid = ClientRunner::start(scratch(), withServer({"status", "--watch", "--interval", "1"}));
  // Two and a half seconds at an interval of one leave room for a first table and two repeats.
  // Only two are demanded below, so a slow machine does not fail the test.
  usleep(2500 * 1000);
  kill(pid, SIGINT);
  r = ClientRunner::wait(scratch(), pid, 20);
  // Here Ctrl-C is the normal way to end the display, so the status is 0 and not 130.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  size_t tables = 0;
  // Counts the tables by their heading; each search starts one character behind the last find, so
  // the loop moves on and ends.
  for (size_t at = r.out.find("WRITER  STATE"); at != std::string::npos; at = r.out.find("WRITER  STATE", at + 1)) {
    ++tables;
  }
  EXPECT_GE(tables, 2u) << r.out;

  r = client({"-H", "127.0.0.1", "-p", std::to_string(TestInstallation::freePort()), "status"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
}

}  // namespace
