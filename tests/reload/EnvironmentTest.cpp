// Tests of the environment checks with small fake tools, and against the installed tools.
#include "reload/Environment.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "burn/WriterDetection.h"
#include "config/Config.h"
#include "config/ConfigError.h"
#include "lang/Exception.h"
#include "reload/ReloadTools.h"
#include "support/CaughtConfigError.h"
#include "support/ToolSandbox.h"

namespace {

// Wraps a text in single quotes for the shell. A quote within it closes the string, adds an
// escaped quote and opens the string again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The tests put fake tools into a sandbox of their own, build a configuration that points at them,
// and run one check. Failing checks throw, which catchConfigError turns into text and help; mere
// warnings are stored in the configuration and read with message.
class EnvironmentTest : public ::testing::Test {
 protected:
  // A tool that prints `output` and exits with `rc`.
  std::string tool(const std::string& name, const std::string& output, int rc = 0) {
    // Passing the output as an argument to printf '%s' prints percent signs and backslashes
    // unchanged. Line ends inside the quotes are printed as they are.
    return box.script(name, "printf '%s' " + quoted(output) + "\nexit " + std::to_string(rc));
  }

  struct Message {
    int level;
    std::string text;
    std::string help;
  };
  static Message message(const Config& config) {
    Message m;
    // One call returns the level and fills both strings.
    m.level = config.message().get(&m.text, &m.help);
    return m;
  }

  ToolSandbox box;
};

TEST_F(EnvironmentTest, CheckToolNeedsTheToolAndComparesTheCopy) {
  std::string installed = box.file("installed/cdrecord", "#!/bin/sh\necho cdrecord\n", 0755);
  std::string copy = box.file("own/cdrecord", "#!/bin/sh\necho cdrecord\n", 0755);
  // The path of growisofs is given with a trailing slash, which the error text further down no
  // longer shows.
  auto config = box.config("cdrecordPath = " + installed + "\ncdrecordInternalPath = " + copy +
                           "\ngrowisofsPath = " + box.dir + "/bin/growisofs/\n");
  Environment::checkTool(*config, "cdrecord", Environment::kCompareCopy | Environment::kNeedRoot);
  EXPECT_EQ(message(*config).level, 0);

  // One byte differs: a warning, and the tool still passes.
  box.file("own/cdrecord", "#!/bin/sh\necho cdrecorD\n", 0755);
  Environment::checkTool(*config, "cdrecord", Environment::kCompareCopy | Environment::kNeedRoot);
  // Both files have the same length and differ only in their last letter, so the comparison has to
  // look at the contents. A stale copy is only stored as a warning and does not throw.
  Message warning = message(*config);
  EXPECT_EQ(warning.level, 80);
  EXPECT_EQ(warning.text, "The copy of cdrecord is not up to date");
  EXPECT_EQ(warning.help, "/config/error/cdrecord.html");

  // A tool that does not exist is reported by an exception, unlike the stale copy above.
  CaughtConfigError missing = catchConfigError([&] { Environment::checkTool(*config, "growisofs", 2); });
  EXPECT_EQ(missing.text, "The tool growisofs (" + box.dir + "/bin/growisofs) does not exist");
  EXPECT_EQ(missing.help, "/config/tools.html");
}

TEST_F(EnvironmentTest, CheckCopyCases) {
  std::string copy = box.file("own/mkisofs", "same bytes", 0755);
  {
    auto config = box.config("mkisofsInternalPath = " + copy + "\nmkisofsPath = " + box.dir + "/nothing\n");
    Environment::checkCopy(*config, "mkisofs");
    Message m = message(*config);
    // If the installed tool cannot be read, the copy cannot be compared. That is a warning of
    // level 80 as well, because the server still has its own copy.
    EXPECT_EQ(m.level, 80);
    EXPECT_EQ(m.text, "Cannot read mkisofs (" + box.dir + "/nothing)");
    EXPECT_EQ(m.help, "/config/error/mkisofs.html");
  }
  {
    // A longer installed tool with the copy as its start still differs.
    std::string longer = box.file("installed/mkisofs", "same bytes and more", 0755);
    // A sandbox of its own gives this case a new configuration, while the copy from the first
    // sandbox stays in place.
    ToolSandbox other;
    auto config = other.config("mkisofsInternalPath = " + copy + "\nmkisofsPath = " + longer + "\n");
    Environment::checkCopy(*config, "mkisofs");
    EXPECT_EQ(message(*config).text, "The copy of mkisofs is not up to date");
  }
  {
    // No copy of the server's own: nothing to compare.
    ToolSandbox other;
    auto config = other.config("mkisofsInternalPath = " + box.dir + "/none\nmkisofsPath = " + copy + "\n");
    Environment::checkCopy(*config, "mkisofs");
    EXPECT_EQ(message(*config).level, 0);
  }
  auto config = box.config("");
  // The name of the setting is made from the tool's name and "InternalPath". An error here names
  // that setting instead of a path.
  EXPECT_EQ(catchConfigError([&] { Environment::checkCopy(*config, "setScheduler"); }).text,
            "setSchedulerInternalPath does not exist");
}

TEST_F(EnvironmentTest, ToolChecksFollowTheFeatures) {
  std::string installed = box.file("installed/tool", "#!/bin/sh\n", 0755);
  std::string different = box.file("own/tool", "#!/bin/sh\n# other build\n", 0755);
  // One set of lines serves both cases. The cdrecord and mkisofs copies both differ from the
  // installed tool and growisofs does not exist, so the texts show which checks have run.
  std::string lines = "cdrdao = off\naudioCDSupport = off\nverify = off\n"
                      "growisofsPath = " + box.dir + "/missing/growisofs\n"
                      "dvd+rw-formatPath = " + installed + "\ndvd+rw-mediainfoPath = " + installed + "\n"
                      "cdrecordPath = " + installed + "\ncdrecordInternalPath = " + different + "\n"
                      "cdrecordSimulationPath = " + installed + "\n"
                      "mkisofsPath = " + installed + "\nmkisofsInternalPath = " + different + "\n"
                      "setSchedulerPath = " + installed + "\n";
  {
    auto config = box.config(lines + "simulation = on\nDVDSupport = off\n");
    // Without DVD support a missing growisofs is not reported.
    EXPECT_EQ(catchConfigError([&] { checkTools(*config); }).text, "(nothing thrown)");
    // In simulation only the mkisofs copy is compared.
    EXPECT_EQ(message(*config).text, "The copy of mkisofs is not up to date");
  }
  {
    ToolSandbox other;
    auto config = other.config(lines + "DVDSupport = on\n");
    CaughtConfigError caught = catchConfigError([&] { checkTools(*config); });
    EXPECT_EQ(caught.text, "The tool growisofs (" + box.dir + "/missing/growisofs) does not exist");
    // The warning about cdrecord was stored before the check of growisofs threw, and the exception
    // does not erase it.
    EXPECT_EQ(message(*config).text, "The copy of cdrecord is not up to date");
  }
}

TEST_F(EnvironmentTest, ToolCopiesAsTheLayoutMakesThemPassForAServerThatIsNotRoot) {
  // The layout's copies: the drive tools root:group 4750, mkisofs root's and plain.
  std::string cdrecord = box.file("own/cdrecord", "#!/bin/sh\n", 0755);
  std::string mkisofs = box.file("own/mkisofs", "#!/bin/sh\n", 0755);
  ASSERT_EQ(::chown(cdrecord.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(mkisofs.c_str(), 0, 0), 0);
  // Installed tool and copy are the same file here, so the comparison always passes and only
  // ownership and mode can make a difference.
  auto config = box.config("cdrdao = off\nDVDSupport = off\naudioCDSupport = off\nverify = off\n"
                           "cdrecordPath = " + cdrecord + "\ncdrecordInternalPath = " + cdrecord +
                           "\nmkisofsPath = " + mkisofs + "\nmkisofsInternalPath = " + mkisofs +
                           "\nsetSchedulerPath = " + mkisofs + "\n");
  // A server that is not root can run a drive tool with root's rights only through the set-user-id
  // bit.
  config->uid = 999;
  config->gid = 995;
  config->group = "cdwriter";
  const int driveTool = Environment::kCompareCopy | Environment::kNeedRoot | 2;
  // The file belongs to root but has the plain mode 0755, so it would run with the server's own
  // rights.
  EXPECT_EQ(catchConfigError([&] { Environment::checkTool(*config, "cdrecord", driveTool); }).text,
            "Cannot run " + cdrecord + " as root.");
  // The owner is set before the mode, as chown may clear the set-user-id bit. Mode 4750 lets
  // root's group 995 execute the file, and the server belongs to that group.
  ASSERT_EQ(::chown(cdrecord.c_str(), 0, 995), 0);
  ASSERT_EQ(::chmod(cdrecord.c_str(), 04750), 0);
  EXPECT_EQ(catchConfigError([&] { Environment::checkTool(*config, "cdrecord", driveTool); }).text,
            "(nothing thrown)");

  // The copy of mkisofs needs no rights, only the same bytes.
  EXPECT_EQ(catchConfigError([&] { checkTools(*config); }).text, "(nothing thrown)");
  EXPECT_EQ(message(*config).level, 0);
}

TEST_F(EnvironmentTest, GrowisofsVersions) {
  // Version parts compare as numbers, the major one first: 5.21 is newer than 5.9 because 21 is
  // greater than 9, and 6.0 passes although its minor part is 0. A line without a version is an
  // error of its own.
  struct Case {
    const char* line;
    const char* error;  // nullptr: accepted
    const char* version;
  } cases[] = {
      {"* growisofs by <appro@fy.chalmers.se>, version 7.1,\n", nullptr, "7.1"},
      {"* growisofs by <appro@fy.chalmers.se>, version 5.21, front-ending to mkisofs\n", nullptr, "5.21"},
      {"growisofs 5.21, front-ending\n", nullptr, "5.21"},
      {"* growisofs by <appro@fy.chalmers.se>, version 6.0,\n", nullptr, "6.0"},
      {"* growisofs by <appro@fy.chalmers.se>, version 5.9,\n", "growisofs 5.9 is to old", nullptr},
      {"* growisofs by <appro@fy.chalmers.se>, version 4.12,\n", "growisofs 4.12 is to old", nullptr},
      {"growisofs unknown\n", "Unexpected output of \"growisofs -version\"", nullptr},
      {"", nullptr, nullptr},  // no output at all
  };
  for (const Case& c : cases) {
    ToolSandbox other;
    std::string growisofs = other.script("growisofs", "printf '%s' " + quoted(c.line));
    auto config = other.config("growisofsPath = " + growisofs + "\n");
    CaughtConfigError caught = catchConfigError([&] { Environment::checkGrowisofsVersion(*config); });
    // An empty output is a tool that could not be run, not one with an unexpected answer, so it
    // has its own text.
    if (*c.line == '\0') {
      EXPECT_EQ(caught.text, "Cannot run growisofs (" + growisofs + ")");
    } else if (c.error != nullptr) {
      EXPECT_EQ(caught.text, c.error) << c.line;
    } else {
      EXPECT_EQ(caught.text, "(nothing thrown)") << c.line;
      // The version is stored under the name of the package, dvd+rw-tools, not under growisofs.
      EXPECT_EQ(config->toolVersions().get("dvd+rw-tools"), c.version);
    }
    // Each of the errors leads to the same help page.
    if (caught.text != "(nothing thrown)") {
      EXPECT_EQ(caught.help, "/config/error/dvd+rw-tools.html") << c.line;
    }
  }
}

TEST_F(EnvironmentTest, MkisofsVersion) {
  // The version line is found even behind a warning, and only "mkisofs 2.0" is kept, without the
  // platform in parentheses. A failing exit code counts even when the output looks right, as the
  // third case shows.
  struct Case {
    const char* output;
    int rc;
    const char* error;
  } cases[] = {
      {"Warning: no .mkisofsrc found\nmkisofs 2.0 (i686-pc-linux-gnu)\n", 0, nullptr},
      {"", 0, "Cannot run mkisofs"},
      {"mkisofs 2.0\n", 1, "Error running mkisofs -version"},
      {"mkisofs\n", 0, "Cannot get the version of mkisofs"},
  };
  for (const Case& c : cases) {
    ToolSandbox other;
    std::string mkisofs = other.script("mkisofs", "printf '%s' " + quoted(c.output) + "\nexit " + std::to_string(c.rc));
    auto config = other.config("mkisofsInternalPath = " + mkisofs + "\n");
    CaughtConfigError caught = catchConfigError([&] { Environment::checkMkisofsVersion(*config); });
    EXPECT_EQ(caught.text, c.error != nullptr ? c.error : "(nothing thrown)") << c.output;
    if (c.error == nullptr) {
      EXPECT_EQ(config->toolVersions().get("mkisofs"), "mkisofs 2.0");
    }
  }
}

TEST_F(EnvironmentTest, DecoderVersionLines) {
  std::string mpg123 = tool("mpg123", "High Performance MPEG 1.0/2.0 Audio Player\nVersion 0.59r (1999/Jun/15).\n");
  std::string ogg123 = tool("ogg123", "ogg123 from vorbis-tools 1.0.1\n");
  // This sox ends with 1 after printing its version, and the version is still accepted. For
  // mkisofs the same code is an error.
  std::string sox = tool("sox", "sox: Version 12.17.4\n\nUsage: ...\n", 1);
  auto config = box.config("mpg123Path = " + mpg123 + "\nogg123Path = " + ogg123 + "\nsoxPath = " + sox + "\n");
  checkDecoderVersions(*config);
  EXPECT_EQ(config->toolVersions().get("mpg123"), "0.59r");
  EXPECT_EQ(config->toolVersions().get("ogg123"), "from vorbis-tools 1.0.1");
  EXPECT_EQ(config->toolVersions().get("sox"), "12.17.4");

  // Each reader knows the old releases' lines and today's.
  struct Line {
    std::string (*read)(const std::string&);
    const char* line;
    const char* version;
  } lines[] = {
      {Environment::mpg123Version, "Version 0.59r (1999/Jun/15).", "0.59r"},
      {Environment::mpg123Version, "\tversion 1.31.2; written and copyright by Michael Hipp and others", "1.31.2"},
      {Environment::mpg123Version, "   --version   print the version", ""},
      {Environment::mpg123Version, "versions differ", ""},
      {Environment::mpg123Version, "\tversion", ""},
      {Environment::soxVersion, "sox: Version 12.17.4", "12.17.4"},
      {Environment::soxVersion, "sox:      SoX v14.4.2", "14.4.2"},
      {Environment::soxVersion, "SPECIAL FILENAMES (infile, outfile):", ""},
      {Environment::soxVersion, ": Version 1", ""},
      {Environment::cdrdaoVersion, "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>", "1.2.4"},
      {Environment::cdrdaoVersion, "Usage: cdrdao <command> [options] [toc-file]", ""},
  };
  for (const Line& l : lines) EXPECT_EQ(l.read(l.line), l.version) << l.line;

  // The script is written again under the same name, so the existing configuration runs the new
  // one. The release candidate 1.0rc3 is rejected although 1.0.1 was accepted above.
  tool("ogg123", "ogg123 from vorbis-tools 1.0rc3\n");
  CaughtConfigError rc = catchConfigError([&] { Environment::readOgg123Version(*config); });
  EXPECT_EQ(rc.text, "ogg123 from vorbis-tools 1.0rc3 does not work with Vellumcast. Get 1.0!");
  EXPECT_EQ(rc.help, "/config/error/ogg123.html");

  // The three checks share one form, so a table can run them all against a tool that prints
  // nothing.
  struct Silent {
    const char* name;
    void (*check)(Config&);
  } silent[] = {{"mpg123", Environment::readMpg123Version},
                {"ogg123", Environment::readOgg123Version},
                {"sox", Environment::readSoxVersion}};
  for (const Silent& s : silent) {
    std::string path = tool(s.name, "");
    CaughtConfigError caught = catchConfigError([&] { s.check(*config); });
    EXPECT_EQ(caught.text, std::string("Cannot run ") + s.name + " (" + path + ")");
    EXPECT_EQ(caught.help, std::string("/config/error/") + s.name + ".html");
  }
}

TEST_F(EnvironmentTest, GracetimeBecomesTwoWhenCdrecordOffersIt) {
  std::string cdrecord = tool("cdrecord", "Options:\n\tgracetime=#\tset the grace time before starting to write to #.\n");
  auto config = box.config("cdrecordInternalPath = " + cdrecord + "\ngracetime = 5\n");
  // The configured 5 is active before the probe, so the 2 further down can only come from the
  // probe.
  EXPECT_EQ(config->getActiveInt(ConfigKey::gracetime), 5);
  Environment::probeGracetime(*config);
  // The probe's new value is checked after activateAll, the step that makes set values the active
  // ones.
  config->activateAll();
  EXPECT_EQ(config->getActiveInt(ConfigKey::gracetime), 2);

  // The same path now holds a cdrecord whose option list lacks gracetime, so the configured 5 must
  // remain.
  tool("cdrecord", "Options:\n\t-dummy\tdo everything with laser turned off\n");
  ToolSandbox other;
  auto without = other.config("cdrecordInternalPath = " + cdrecord + "\ngracetime = 5\n");
  Environment::probeGracetime(*without);
  without->activateAll();
  EXPECT_EQ(without->getActiveInt(ConfigKey::gracetime), 5);
}

TEST_F(EnvironmentTest, RawDevices) {
  // Writing a file into calls creates the directory in which the fake gate keeps its record.
  box.file("calls/.keep", "");
  ::chmod((box.dir + "/calls").c_str(), 0777);
  // The fake gate does nothing but append its arguments to a file, which shows how often and with
  // what it was called.
  std::string gate = box.script("TRVrootGate", "echo \"$*\" >> " + box.dir + "/calls/gate");
  std::string device = box.file("dev/sr0", "", 0600);
  auto config = box.config("rootGatePath = " + gate + "\n");
  config->writers().count = 1;
  config->writers()[0].writerRawDevice = box.dir + "/dev/missing";
  EXPECT_EQ(catchConfigError([&] { Environment::checkRawDevices(*config); }).text,
            "The raw device " + box.dir + "/dev/missing does not exist!");

  config->writers()[0].writerRawDevice = device;
  EXPECT_EQ(catchConfigError([&] { Environment::checkRawDevices(*config); }).text, "(nothing thrown)");
  // The record holds just one line, so the earlier check of the nonexistent device stopped before
  // calling the gate.
  EXPECT_EQ(fileContents(box.dir + "/calls/gate"), "-prepareDevice dev=" + device + " uid=0\n");

  // The device stays root's: an unprivileged server cannot use it.
  config->user = "nobody";
  config->uid = 65534;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // Root passes the access tests whatever the mode, so the check has to run in a process that has
  // really given up its rights.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    // The group ids have to go first, because a process that is no longer root cannot change them.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    CaughtConfigError caught = catchConfigError([&] { Environment::checkRawDevices(*config); });
    // Text and help travel through one pipe as a single string, with "--" on a line of its own
    // between them.
    std::string text = caught.text + "\n--\n" + caught.help;
    ssize_t ignored = ::write(report[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  // The device has mode 0600 and belongs to root, so user 65534 can neither read nor write it. The
  // help names the account from config->user and the commands that would change this.
  EXPECT_EQ(text, "Cannot read and/or write the raw device " + device + "!\n--\n" +
                      "Try\n<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>$ chown nobody " +
                      device + "\n$ chmod u+rw " + device + "</pre></td></tr></table>");

  // In simulation there are no real devices to check.
  ToolSandbox other;
  auto simulated = other.config("simulation = on\nrootGatePath = " + gate + "\n");
  simulated->writers().count = 1;
  // The device does not exist, so the check would throw if simulation did not skip it.
  simulated->writers()[0].writerRawDevice = "/dev/none";
  EXPECT_EQ(catchConfigError([&] { Environment::checkRawDevices(*simulated); }).text, "(nothing thrown)");
}

TEST_F(EnvironmentTest, FileAccessTests) {
  // Each mode grants read and write to one class only: 0600 to the owner, 0060 to the group, 0006
  // to the others. Exactly one class applies to a caller, the first that fits, even if a later one
  // would grant more.
  std::string owned = box.file("a/owned", "", 0600);
  std::string group = box.file("a/group", "", 0060);
  std::string others = box.file("a/others", "", 0006);
  ASSERT_EQ(::chown(owned.c_str(), 1000, 2000), 0);
  ASSERT_EQ(::chown(group.c_str(), 1001, 2000), 0);
  ASSERT_EQ(::chown(others.c_str(), 1001, 2001), 0);
  // The first number is the user id and the second the group id. Group 1 does not matter here,
  // since the user owns the file.
  EXPECT_TRUE(Environment::isAccessible(owned.c_str(), 1000, 1, 0));
  EXPECT_FALSE(Environment::isAccessible(owned.c_str(), 1002, 2000, 0));  // the group pair applies: none
  EXPECT_TRUE(Environment::isAccessible(group.c_str(), 1002, 2000, 0));
  EXPECT_FALSE(Environment::isAccessible(group.c_str(), 1001, 2000, 0));  // the owner pair applies: none
  EXPECT_TRUE(Environment::isAccessible(others.c_str(), 1002, 2002, 0));
  EXPECT_FALSE(Environment::isAccessible((box.dir + "/a/none").c_str(), 0, 0, 0));

  std::string dir = box.dir + "/a";
  ::chmod(dir.c_str(), 0777);
  EXPECT_TRUE(Environment::isAccessible(dir.c_str(), 1002, 2002, 0));
  // The same directory, open to all by its own mode, fails once the last argument is 1. Below it
  // lie owned and group, which give user 1002 with group 2002 no rights.
  EXPECT_FALSE(Environment::isAccessible(dir.c_str(), 1002, 2002, 1));

  std::string tree = box.dir + "/tree";
  box.file("tree/sub/file", "");
  ASSERT_EQ(::symlink("/etc/passwd", (tree + "/link").c_str()), 0);
  // With -h chown changes the link itself instead of /etc/passwd. That file belongs to root, so
  // following the link would make the next check fail.
  ASSERT_EQ(std::system(("chown -hR 1000 " + tree).c_str()), 0);
  EXPECT_TRUE(Environment::isOwnedBy(tree.c_str(), 1000));  // the link itself is the server's
  // A single foreign file deep in the tree is enough to fail the whole tree.
  ASSERT_EQ(::chown((tree + "/sub/file").c_str(), 0, 0), 0);
  EXPECT_FALSE(Environment::isOwnedBy(tree.c_str(), 1000));
}

// The checks stop at the first problem, so each step repairs one and runs them again to reach the
// next: the accounts file, then logDir, then spoolDir.
TEST_F(EnvironmentTest, ServerFilesMessages) {
  auto config = box.config("");
  config->uid = 1000;
  config->gid = 2000;
  config->user = "alice";
  config->group = "burners";
  const std::string& cf = config->file().path();
  std::string logDir = box.dir + "/log";
  std::string spoolDir = box.dir + "/spool";

  // The accounts file has not been made yet, and its absence gives the same message as wrong
  // rights.
  CaughtConfigError accounts = catchConfigError([&] { Environment::checkServerFiles(*config); });
  EXPECT_EQ(accounts.text,
            "The accountsFile " + config->file().accountsFile() + " is not read and writable by user alice / burners.");
  EXPECT_EQ(accounts.help, "Try\n<ul>\n<li>run<br>[chown alice " + config->file().accountsFile() + "]</li></ul>");

  box.file("etc/accounts", "", 0600);
  ASSERT_EQ(::chown(config->file().accountsFile().c_str(), 1000, 2000), 0);
  CaughtConfigError log = catchConfigError([&] { Environment::checkServerFiles(*config); });
  EXPECT_EQ(log.text, "logDir " + logDir + " or a file below it is not read and writable by user alice / group burners.");
  EXPECT_EQ(log.help, "Try one of\n<ul>\n<li>change <b>logDir</b> in " + cf + "</li>\n<li>run<br>[chown alice " +
                          logDir + " -R]</li></ul>");

  // The log tree needs its owner and also read and write rights, whereas the spool tree below is
  // repaired by chown alone.
  ASSERT_EQ(std::system(("chown -R 1000 " + logDir + " && chmod -R u+rw " + logDir).c_str()), 0);
  CaughtConfigError spool = catchConfigError([&] { Environment::checkServerFiles(*config); });
  EXPECT_EQ(spool.text, "spoolDir " + spoolDir + " or a file below it is not owned by user alice.");
  EXPECT_EQ(spool.help, "Try one of\n<ul>\n<li>change <b>spoolDir</b> in " + cf + "</li>\n<li>run<br>[chown alice " +
                            spoolDir + " -R]</li></ul>");

  ASSERT_EQ(std::system(("chown -R 1000 " + spoolDir).c_str()), 0);
  EXPECT_EQ(catchConfigError([&] { Environment::checkServerFiles(*config); }).text, "(nothing thrown)");
}

// What the checks make of the tools Debian installs; a change of those tools shows here.
TEST_F(EnvironmentTest, InstalledDebianTools) {
  for (const char* path : {"/usr/bin/wodim", "/usr/bin/genisoimage", "/usr/bin/growisofs", "/usr/bin/mpg123",
                           "/usr/bin/ogg123", "/usr/bin/sox", "/usr/bin/cdrdao"}) {
    // One absent tool skips the whole test, since the checks further down need them all.
    if (::access(path, X_OK) != 0) GTEST_SKIP() << path << " is not installed";
  }
  auto config = box.config("cdrecordInternalPath = /usr/bin/cdrecord\nmkisofsInternalPath = /usr/bin/mkisofs\n"
                           "growisofsPath = /usr/bin/growisofs\ncdrdaoInternalPath = /usr/bin/cdrdao\ngracetime = 9\n");
  // genisoimage's first line claims to be mkisofs 2.01.
  Environment::checkMkisofsVersion(*config);
  EXPECT_EQ(config->toolVersions().get("mkisofs"), "mkisofs 2.01");
  // growisofs 7.1 passes only with the corrected version test.
  Environment::checkGrowisofsVersion(*config);
  EXPECT_EQ(config->toolVersions().get("dvd+rw-tools"), "7.1");
  // wodim's first line only asks front ends to take it for a DVD-patched cdrecord;
  // it is Debian's own, and it names itself on the next line.
  CaughtConfigError cdrecord = catchConfigError([&] { WriterDetection::checkCdrecordVersion(*config); });
  EXPECT_EQ(cdrecord.text, "(nothing thrown)");
  // Searching backwards from position 0 tests only how the string begins, so the rest of the
  // version may change with the package.
  EXPECT_EQ(config->toolVersions().get("cdrecord").rfind("Wodim ", 0), 0u) << config->toolVersions().get("cdrecord");
  // wodim offers the grace-time option.
  Environment::probeGracetime(*config);
  config->activateAll();
  // The configuration starts at 9, so 2 shows that the probe found the option in wodim's own
  // output.
  EXPECT_EQ(config->getActiveInt(ConfigKey::gracetime), 2);
  // Debian's decoders and cdrdao name their versions for the About page.
  checkDecoderVersions(*config);
  Environment::readCdrdaoVersion(*config);
  // Again only the beginning is compared, so later releases of the same series still pass.
  EXPECT_EQ(config->toolVersions().get("mpg123").rfind("1.", 0), 0u) << config->toolVersions().get("mpg123");
  EXPECT_EQ(config->toolVersions().get("ogg123").rfind("from vorbis-tools ", 0), 0u);
  EXPECT_EQ(config->toolVersions().get("sox").rfind("14.", 0), 0u) << config->toolVersions().get("sox");
  EXPECT_EQ(config->toolVersions().get("cdrdao").rfind("1.2", 0), 0u) << config->toolVersions().get("cdrdao");
}

}  // namespace
