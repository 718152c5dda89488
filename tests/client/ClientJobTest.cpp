// Tests of TRVclient's burn, copy and blank jobs against scripted servers.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientRunner.h"
#include "ScriptedServer.h"
#include "TerminalClient.h"
#include "support/FileContents.h"
#include "support/TempDir.h"

namespace {

// One step of a job's dialogue after the job line: a text the server says, or a
// line the client must send next.
struct Step {
  // True marks a line expected from the client, which is compared without its line end; false
  // marks text the server sends exactly as written, so it carries its own "\n" and may hold
  // several lines at once.
  bool hear;
  std::string text;
};
Step says(const std::string& text) { return {false, text}; }
Step hears(const std::string& line) { return {true, line}; }

// Kept apart from kReserved because the offline case needs these two lines without the reserved
// hint after them. It has to stay above kReserved, which is built from it: constants in one source
// file are initialised from top to bottom.
const std::string kReservation =
    "INFO The CD-writer No. 1 (SIM CD-RW 1.0) was reserved for 10 minutes.\n"
    "INFO Please insert a CD-R(W) and wait until it is ejected!\n";
const std::string kReserved = kReservation + "HINT writer reserved\n";

// A full, successful write up to the closing of the disc, without the final OK, so that a test can
// add a verify step first. It gives the size twice: 1 of 1 MB, and 1228800 bytes, which is 600
// sectors of 2048. The tests expect "written 1.2 MiB" (1228800 / 1048576 = 1.17), so the byte
// total must win over the MB count.
const char kWritten[] =
    "HINT CD detected\nHINT making image\nMKISOFS Total extents scheduled to be written = 600\nHINT image ready\n"
    "HINT cdrecord started\nHINT capacity 703040 702992 690000\nHINT Track 01: 0 of 1\n"
    "CDRECORD Track 01:    1 of    1 MB written (fifo  97%) [buf  99%]  16.0x.\n"
    "HINT Track 01: 1 of 1\nCDRECORD Track 01: Total bytes read/written: 1228800/1228800 (600 sectors).\n"
    "HINT fixating\nHINT percentDone 50\nHINT percentDone 100\nHINT CD was closed\n";

// Plays the connection up to `jobWord`, then `steps`; records every line the client
// sent in `heard` (the job line and what follows it last) and answers a final "quit".
// `reached` is set once the steps are through.
ScriptedServer::Script jobScript(const std::string& jobWord, std::vector<Step> steps, std::vector<std::string>& heard,
                                 std::atomic<int>* reached = nullptr) {
  // The steps are copied into the script, but heard is held by reference and reached by pointer.
  // Both must outlive the server, which is why the tests declare them before it.
  return [jobWord, steps, &heard, reached](int fd) {
    heard = ScriptedServer::greetAndAnswerUntil(fd, jobWord);
    int done = 0;
    for (const Step& step : steps) {
      if (step.hear) {
        std::string line = ScriptedServer::hear(fd);
        heard.push_back(line);
        // A wrong line ends the script at once, so the client doesn't get the texts that were to
        // follow. The line is already in heard by then and shows up in the failure messages.
        if (line != step.text) return;
      } else {
        ScriptedServer::say(fd, step.text);
      }
      // Counts after each step, so a test can wait for a point in the middle of the dialogue: with
      // a text followed by an expected line, 1 means the text was sent and 2 that the line
      // arrived.
      if (reached != nullptr) *reached = ++done;
    }
    // Reading goes on after the steps so that late lines, "quit" among them, are recorded too. An
    // empty result from hear ends the loop.
    for (std::string line; !(line = ScriptedServer::hear(fd)).empty();) {
      heard.push_back(line);
      if (line == "quit") ScriptedServer::say(fd, "OK\n");
    }
  };
}

// The connection options come first and the caller's arguments after them, so a caller can still
// put a general option such as --quiet before the command word.
std::vector<std::string> at(int port, std::vector<std::string> rest) {
  std::vector<std::string> args = {"-H", "127.0.0.1", "-p", std::to_string(port), "--timeout", "10"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Compares whole lines: "burnSession" does not match "burnSession multi".
bool holds(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// In each case the server reserves a writer, then turns the disc down with a 90x line. The client
// must either overrule that with a setAccept line, after which the job succeeds, or send "cancel",
// after which the server ends the job with an error and the exit status is 1.
TEST(ClientJobTest, RefusedDiscsAreAnsweredByFlagsOrEndTheJob) {
  TempDir scratch;
  // The track line, 1 of 1, is where the expected "written 1.0 MiB" comes from. No line says that
  // the disc was closed, so the summary must not say so either.
  const std::string taken = "HINT CD detected\nHINT cdrecord started\nHINT Track 01: 1 of 1\nOK cdrecord success\n";
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const char* coded;    // what the medium check says
    const char* answer;   // what the client must send then
    int exitCode;
    const char* errPart;  // on standard error ("" for nothing at all)
  };
  const Case cases[] = {
      {"blank taken", {"--reject-empty", "--accept-empty"}, "902 medium is blank -> eject\n", "setAcceptEmptyCD", 0, ""},
      {"other medium taken", {"--medium", "DVD+RW", "--accept-medium"},
       "901 DVD+R\n901 DVD+RW expected, DVD+R found -> eject\n", "setAcceptMedium", 0, ""},
      {"keyless taken", {"--accept-without-key"}, "904 no user ID -> eject\n", "setAcceptWithoutUserID", 0, ""},
      {"blank unanswered", {"--reject-empty"}, "902 medium is blank -> eject\n", "cancel", 1,
       "medium is blank -> eject (--accept-empty takes it)"},
      {"keyless unanswered", {}, "904 no user ID -> eject\n", "cancel", 1, "--accept-without-key takes it"},
      {"key not the disc's", {"--accept-key", "mine"}, "903 theirs\n905 invalid user ID \"theirs\" -> eject\n",
       "cancel", 1, "the key given with --accept-key is not the disc's"},
      {"key unanswered", {}, "905 invalid user ID -> eject\n", "cancel", 1, "--accept-key KEY takes a disc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> heard;
    // The expected answer also picks the server's ending: an error after "cancel", the successful
    // write after a setAccept line.
    bool cancelled = std::string(c.answer) == "cancel";
    ClientRunner::Result r;
    {
      ScriptedServer server({jobScript("burnSession",
                                       {says(std::string(kReserved) + c.coded), hears(c.answer),
                                        says(cancelled ? "ERR reservation cancelled\n" : taken)},
                                       heard)});
      std::vector<std::string> args = {"burn", "photos"};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      r = ClientRunner::run(scratch.path(), at(server.port(), args), {}, "", 30);
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // A failed ASSERT returns from the test function, so the remaining cases are not run either.
    ASSERT_GE(heard.size(), 2u) << joined(heard);
    EXPECT_TRUE(holds(heard, c.answer)) << joined(heard);
    EXPECT_TRUE(holds(heard, "burnSession")) << joined(heard);
    // Without --multi the client asks for the disc to be closed. The --multi job in
    // OptionsBecomeTheirCommandLines has no such line among its commands.
    EXPECT_TRUE(holds(heard, "setCloseCD")) << joined(heard);
    // An empty errPart needs its own branch, because find("") succeeds on any text and would let
    // unexpected errors pass.
    if (*c.errPart == '\0') {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "written 1.0 MiB\n");
    } else {
      EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("TRVclient: reservation cancelled\n"), std::string::npos) << r.err;
    }
  }
}

// Exit statuses covered here: 0 for success, 1 when the job ends before a disc is detected, 3 when
// the connection breaks, 4 when the error comes after cdrecord has started. Status 2 for bad
// arguments and 130 for an interrupt are tested further down.
TEST(ClientJobTest, EndingsOfAJobGiveTheirExitStatus) {
  TempDir scratch;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string said;  // after the job line
    int exitCode;
    const char* out;
    const char* errPart;
    bool quits;  // the client says goodbye
  };
  // The sizes in the summaries come from different lines: 2048/2048 bytes gives "2.0 KiB", Track
  // 01: 5 of 5 gives "5.0 MiB", and "left open" has no size line, so its summary names none. With
  // --show-tools the MKISOFS and CDRECORD lines must appear on standard error while the summary
  // stays on standard output.
  const Case cases[] = {
      {"written, closed and verified",
       {"burn", "--verify", "s"},
       std::string(kReserved) + kWritten + "HINT verifying\nTRVverify 1 MB, 1\nHINT percentDone 100\nOK cdrecord success\n",
       0, "written 1.2 MiB, disc closed, verified\n", "", true},
      {"left open", {"burn", "--multi", "s"}, std::string(kReserved) + "HINT CD detected\nOK cdrecord success\n", 0,
       "written, disc left open for another session\n", "", true},
      {"tools shown", {"burn", "--show-tools", "s"},
       kReserved + "HINT CD detected\nMKISOFS 1 extents written\n"
                   "CDRECORD Track 01: Total bytes read/written: 2048/2048 (1 sectors).\nOK cdrecord success\n",
       0, "written 2.0 KiB\n",
       "MKISOFS 1 extents written\nCDRECORD Track 01: Total bytes read/written: 2048/2048 (1 sectors).\n", true},
      {"failed at the writer", {"burn", "s"},
       std::string(kReserved) + "HINT CD detected\nHINT cdrecord started\nERR A write error occured.\n", 4, "",
       "TRVclient: A write error occured.\n", true},
      {"no writer", {"burn", "--medium", "DVD+R", "s"}, "ERR No 1x DVD+R writer available!\n", 1, "",
       "TRVclient: No 1x DVD+R writer available!\n", true},
      {"no disc in time", {"burn", "s"}, std::string(kReserved) + "ERR reservation timeout\n", 1, "",
       "TRVclient: reservation timeout\n", true},
      {"offline", {"burn", "--offline", "s"},
       "HINT rank 1\n199 1 SIM CD-RW 1.0 writing 40%\n" + std::string(kReservation) + "OK burning offline\n", 0,
       "insert a blank CD-R into writer 1 (SIM CD-RW 1.0); the job goes on at the server without this client\n", "",
       false},
      {"cut while writing", {"burn", "s"},
       std::string(kReserved) + "HINT CD detected\nHINT cdrecord started\nHINT Track 01: 3 of 10\n", 3, "", "lost",
       false},
      {"blank", {"blank", "all"}, std::string(kReserved) + "HINT CD detected\nHINT cdrecord started\n"
                                  "HINT percentDone 42.000000\nHINT percentDone 100.000000\nOK cdrecord success\n",
       0, "disc blanked\n", "", true},
      {"copy", {"copy", "--speed", "4"},
       "INFO Please insert the master CD into the drive No. 2 (SIM CD-ROM 1.0)!\n" + std::string(kReserved) +
           "HINT CD detected\nHINT cdrecord started\nHINT Track 01: 5 of 5\nOK cdrecord success\n",
       0, "copied 5.0 MiB\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> heard;
    // Any command other than burn and copy is taken as blank, so a case for a further command
    // needs its word added here. The word may be shorter than the job line: with --multi the
    // client sends "burnSession multi".
    std::string word = c.args[0] == "burn" ? "burnSession" : c.args[0] == "copy" ? "burnCopy" : "blank";
    std::string said = c.said;
    ClientRunner::Result r;
    {
      ScriptedServer server({[&](int fd) {
        heard = ScriptedServer::greetAndAnswerUntil(fd, word);
        ScriptedServer::say(fd, said);
        // Leaving the script in the middle of the job is what the client sees as a lost
        // connection. The offline case doesn't quit either, but it has status 0 and goes on to the
        // loop below, which would catch an unwanted "quit".
        if (!c.quits && c.exitCode == 3) return;  // the line breaks
        for (std::string line; !(line = ScriptedServer::hear(fd)).empty();) {
          heard.push_back(line);
          if (line == "quit") ScriptedServer::say(fd, "OK\n");
        }
      }});
      r = ClientRunner::run(scratch.path(), at(server.port(), c.args), {}, "", 30);
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (*c.errPart == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    }
    // After a broken connection the script has stopped reading, so heard can't tell whether the
    // client tried to say goodbye.
    if (c.exitCode != 3) {
      EXPECT_EQ(holds(heard, "quit"), c.quits) << joined(heard);
    }
  }
}

// Checks the exact lines and their order for a burn with many options. The --multi flag has no
// line of its own but becomes the argument of burnSession.
TEST(ClientJobTest, OptionsBecomeTheirCommandLines) {
  TempDir scratch;
  std::vector<std::string> heard;
  {
    // The job is refused straight away, since what matters here is what the client sent before it.
    ScriptedServer server({jobScript("burnSession", {says("ERR empty session\n")}, heard)});
    ClientRunner::Result r = ClientRunner::run(
        scratch.path(),
        at(server.port(), {"burn", "--multi", "--speed", "8", "--copies", "2", "--dummy", "--volume-id", "My 100% Disc",
                           "--boot-image", "/boot/disk.img", "--write-protect", "k y", "--rock-ridge", "--offline",
                           "my photos"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "TRVclient: empty session\n");
  }
  // The session name is percent-encoded once, the volume ID and the write protection key twice: "k
  // y" becomes k%20y, and encoding its percent sign again gives k%2520y. In the same way "100%"
  // turns into 100%25 and then 100%2525. The boot image loses its leading slash and keeps the
  // others.
  std::vector<std::string> expected = {"openSession my%20photos", "setSpeed 8", "setCopies 2", "setLaserOff",
                                       "setVolumeID My%2520100%2525%2520Disc", "setBootImage boot/disk.img",
                                       "setWriteProtection k%2520y", "setRockRidge", "setBurnOffline",
                                       "burnSession multi"};
  ASSERT_GE(heard.size(), expected.size());
  // After the identification: the session, the options in the order given, the job.
  EXPECT_EQ(std::vector<std::string>(heard.begin() + 3, heard.begin() + 3 + static_cast<long>(expected.size())),
            expected)
      << joined(heard);

  // Options are checked before anything is sent.
  ClientRunner::Result r = ClientRunner::run(scratch.path(), at(1, {"burn", "--medium", "DVD", "s"}));
  // No scripted server stands behind port 1 in these three runs, so status 2 has to come from the
  // arguments alone. DVD is refused as a medium where other cases pass DVD+R or DVD+RW, and blank
  // is refused "quick" where another case passes "all".
  EXPECT_EQ(r.exitCode, 2);
  r = ClientRunner::run(scratch.path(), at(1, {"upload", "--verify", "/tmp"}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--verify belongs to --burn"), std::string::npos) << r.err;
  r = ClientRunner::run(scratch.path(), at(1, {"blank", "quick"}));
  EXPECT_EQ(r.exitCode, 2);
}

// The script says `before`, then waits until the client cancels; `answer` is what
// it says to the cancel ("": nothing, the client must leave by itself).
void cancelAfter(const std::string& before, const std::string& answer, int signals, int exitCode,
                 const std::string& errPart) {
  TempDir scratch;
  std::vector<std::string> heard;
  // Atomic because the script raises it while this function polls it.
  std::atomic<int> reached{0};
  // In terms of reached, 1 means `before` has been sent and 2 that the client's "cancel" has
  // arrived.
  std::vector<Step> steps = {says(before), hears("cancel")};
  // With no answer the script goes straight to its closing loop and stays silent, so the client
  // gets no ending for its job from the server.
  if (!answer.empty()) steps.push_back(says(answer));
  ClientRunner::Result r;
  {
    ScriptedServer server({jobScript("burnSession", steps, heard, &reached)});
    // Started without waiting for its end, because the signals must reach the client while it
    // runs.
    pid_t pid = ClientRunner::start(scratch.path(), at(server.port(), {"burn", "s"}));
    // One deadline serves both polling loops, so a client that gets stuck leads to failed checks
    // instead of a test that hangs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reached < 1 && std::chrono::steady_clock::now() < deadline) usleep(10 * 1000);
    // A count of 1 says that the server has sent the text, not that the client has read it. The
    // pause gives the client time to take it in; a signal that came earlier could meet a job that,
    // to the client, has not begun writing.
    usleep(200 * 1000);
    kill(pid, SIGINT);
    // The second signal waits until "cancel" has arrived. Sent back to back, two SIGINTs could
    // merge into one, since a standard signal that is already pending is not queued again.
    if (signals > 1) {
      while (reached < 2 && std::chrono::steady_clock::now() < deadline) usleep(10 * 1000);
      kill(pid, SIGINT);
    }
    // Waits inside the block, so the server is still there while the client finishes.
    r = ClientRunner::wait(scratch.path(), pid, 20);
  }
  EXPECT_EQ(r.exitCode, exitCode) << r.err;
  EXPECT_NE(r.err.find(errPart), std::string::npos) << r.err;
  EXPECT_TRUE(holds(heard, "cancel")) << joined(heard);
}

// The server's last line decides the outcome: its error gives 130, which is 128 plus SIGINT's
// number 2, while an OK gives 0 in spite of the Ctrl-C.
TEST(ClientJobTest, CtrlCCancelsAndWaitsForTheJobsOwnError) {
  cancelAfter(kReserved, "ERR reservation cancelled\n", 1, 130, "TRVclient: reservation cancelled\n");
  // A write that has begun is not stopped; the client says so and reports success.
  cancelAfter(kReserved + "HINT CD detected\nHINT cdrecord started\n", "OK cdrecord success\n", 1, 0,
              "TRVclient: the job was done before the cancel reached it\n");
}

// The server does not answer the cancel, so the message must be the client's own "interrupted" and
// not an error from the server.
TEST(ClientJobTest, SecondCtrlCLeavesAtOnce) { cancelAfter(kReserved, "", 2, 130, "TRVclient: interrupted\n"); }

// On a terminal, --reject-empty without --accept-empty leads to a question, where the "blank
// unanswered" case above, run through ClientRunner, expects a cancel. Typing y must send the same
// setAcceptEmptyCD as the flag does.
TEST(ClientJobTest, TerminalShowsWaitingPromptQuestionAndOneBarPerStep) {
  std::vector<std::string> heard;
  ScriptedServer server({jobScript(
      "burnSession",
      {says("HINT rank 1\n199 1 SIM CD-RW 1.0 writing 40%\n"), says(std::string(kReserved) +
                                                                   "902 medium is blank -> eject\n"),
       hears("setAcceptEmptyCD"),
       says(std::string(kWritten) + "HINT verifying\nHINT percentDone 100\nOK cdrecord success\n")},
      heard)});
  TerminalClient terminal(at(server.port(), {"burn", "--reject-empty", "--verify", "s"}));
  // The answer is typed once the question is on the screen. The script meanwhile waits for
  // setAcceptEmptyCD and sends the rest of the job after it.
  ASSERT_TRUE(terminal.waitFor("take it anyway? [y/N] ")) << terminal.output();
  terminal.type("y\n");
  EXPECT_EQ(terminal.finish(), 0) << terminal.output();
  const std::string& shown = terminal.output();
  // Each part may stand anywhere in the output; their order is not checked. The first joins the
  // rank hint with the 199 line, and "1 of 1 MB  fifo 97%" is taken from the CDRECORD progress
  // line in kWritten.
  for (const char* part : {"waiting for a writer: rank 1 | 1 SIM CD-RW 1.0 writing 40%",
                           "TRVclient: insert a blank CD-R into writer 1 (SIM CD-RW 1.0)",
                           "the disc in writer 1 is blank, and blank discs were refused", "making image",
                           "writing       [", "1 of 1 MB  fifo 97%", "fixating      [", "] 100%", "verifying",
                           "written 1.2 MiB, disc closed, verified"}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;
  }
}

// Standard error goes to a file while standard output stays on the terminal, so a terminal on one
// stream must not bring the bars out on the other.
TEST(ClientJobTest, StandardErrorOffTheTerminalGetsNoBars) {
  TempDir scratch;
  std::string errors = scratch.path() + "/errors";
  for (bool verbose : {false, true}) {
    std::vector<std::string> heard;
    ScriptedServer server({jobScript(
        "burnSession", {says(std::string(kReserved) + kWritten + "OK cdrecord success\n")}, heard)});
    std::vector<std::string> args = {"burn", "s"};
    // Put before "burn", as -v is a general option and not one of the command's own.
    if (verbose) args.insert(args.begin(), "-v");
    TerminalClient terminal(at(server.port(), args), {}, errors);
    EXPECT_EQ(terminal.finish(), 0) << terminal.output();
    // The last line goes to standard output, the terminal.
    EXPECT_NE(terminal.output().find("written 1.2 MiB, disc closed"), std::string::npos) << terminal.output();
    std::string text = fileContents(errors);
    // Carriage return and escape are the characters used to redraw a line in place. Neither may
    // reach the file, with -v or without.
    EXPECT_EQ(text.find_first_of("\r\033"), std::string::npos) << text;
    EXPECT_EQ(text.find("writing       ["), std::string::npos) << text;
    // -v still shows the notes and the server's lines, one after another.
    EXPECT_EQ(text.find("TRVclient: insert a blank CD-R into writer 1") != std::string::npos, verbose) << text;
    EXPECT_EQ(text.find("OK cdrecord success") != std::string::npos, verbose) << text;
    // Without -v a successful job must leave the file completely empty, not merely free of the
    // texts checked above.
    if (!verbose) {
      EXPECT_EQ(text, "");
    }
  }
}

// The same dialogue as in the test before, now with both streams on the terminal. --quiet must
// suppress the final "written" line as well as the progress, while the exit status still reports
// success.
TEST(ClientJobTest, QuietTerminalShowsNoProgress) {
  std::vector<std::string> heard;
  ScriptedServer server({jobScript(
      "burnSession", {says(std::string(kReserved) + kWritten + "OK cdrecord success\n")}, heard)});
  TerminalClient terminal(at(server.port(), {"--quiet", "burn", "s"}));
  EXPECT_EQ(terminal.finish(), 0) << terminal.output();
  EXPECT_EQ(terminal.output(), "");
}

}  // namespace
