// Tests of cdrdao-dummy's disc copy and of TRVsimctl's disc and drive handling.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "SimFixture.h"

namespace {

// Runs the tools against simulated drives that each test adds itself. Drives added without an
// address are numbered in the order they are added, the first at 0,0,0 and the second at 0,1,0, so
// the order of the add calls decides which drive a tool's arguments reach.
class CopyAndControlTest : public SimFixture {
 protected:
  // The source is fixed at 0,0,0 and the target at 0,1,0, so a test has to add the reader first
  // and the writer second. The extra options land between the driver and speed options, after the
  // "copy" command word.
  ProgramResult cdrdaoCopy(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"copy", "-n", "--on-the-fly", "--source-driver", "generic-mmc-raw", "--driver",
                                     "generic-mmc"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--speed", "8", "-v", "2", "--source-device", "0,0,0", "--device", "0,1,0"});
    return tool("cdrdao-dummy", args);
  }
};

TEST_F(CopyAndControlTest, CdrdaoCopiesTheMasterTrackByTrack) {
  ctl({"add", "reader", "cdrom"});
  ctl({"add", "w", "cdwriter"});
  // The file alone is 3145728 bytes, which is why the progress below has to count to 3 MB.
  std::string master = makeImage("master", {{"big.bin", std::string(3 * 1024 * 1024, 'm')}}, "the master");
  ctl({"insert", "reader", "CD-ROM", "image=" + master});
  ctl({"insert", "w", "CD-R"});

  // The simulation runs first on the same CD-R. If it left anything on the disc, the real copy
  // would be refused, as the repeated copy further down is.
  ProgramResult sim = cdrdaoCopy({"--simulate"});
  ASSERT_EQ(sim.status, 0) << sim.output;
  EXPECT_TRUE(trackLines("w").empty()) << "a simulated copy writes nothing";

  ProgramResult copy = cdrdaoCopy();
  ASSERT_EQ(copy.status, 0) << copy.output;
  int dataTracks = 0;
  for (const std::string& line : lines(copy.output)) {
    int track = 0, flags = 0;
    // sscanf returns 2 only when a number, the word DATA and a second number are all there, so
    // other output lines are passed over. Blanks in the format match any run of white space.
    if (std::sscanf(line.c_str(), "%d DATA %d", &track, &flags) == 2) {
      EXPECT_EQ(track, 1);
      ++dataTracks;
    }
  }
  EXPECT_EQ(dataTracks, 1) << copy.output;
  auto progress = linesStartingWith(copy.output, "Wrote ");
  ASSERT_FALSE(progress.empty());
  int written = 0, total = 0, fifo = 0, buffer = 0;
  // Four conversions must succeed, with %% standing for a literal percent sign. The figures come
  // from the first progress line, so the total and the first buffer figure are already right at
  // the start of the copy.
  EXPECT_EQ(std::sscanf(progress.front().c_str(), "Wrote %d of %d MB (Buffers %d%% %d%%)", &written, &total, &fifo, &buffer), 4)
      << progress.front();
  // The full progress is expected in the second to last line starting with "Wrote ", not in the
  // last one. With a single such line the index would wrap around and at() would throw.
  EXPECT_EQ(progress.at(progress.size() - 2), "Wrote 3 of 3 MB (Buffers 100%  99%).");
  EXPECT_EQ(total, 3);
  EXPECT_EQ(fifo, 100);
  ctl({"extract", "w", "1", work + "/copy.img"});
  EXPECT_EQ(fileContents(work + "/copy.img"), fileContents(master));
  EXPECT_TRUE(has(simctl({"show", "w"}).output, "closed=1\n"));

  // The master is still in the reader and the writer still holds the finished copy, so the used
  // target is what stops this run.
  ProgramResult again = cdrdaoCopy();
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(has(again.output, "ERROR: Inserted disk is not empty.")) << again.output;
  // The writer gets a blank disc while the reader is emptied, which leaves the missing master as
  // the reason for the failure.
  ctl({"takeout", "reader"});
  ctl({"insert", "w", "CD-R"});
  ProgramResult noMaster = cdrdaoCopy();
  EXPECT_EQ(noMaster.status, 1);
  EXPECT_TRUE(has(noMaster.output, "ERROR: Unit not ready")) << noMaster.output;
  // The reader is still empty here, yet the first line must be about the option: arguments are
  // checked before the drives are looked at.
  ProgramResult badOption = cdrdaoCopy({"--bogus"});
  EXPECT_EQ(badOption.status, 1);
  EXPECT_EQ(lines(badOption.output).front(), "ERROR: Illegal option: --bogus") << badOption.output;

  // A write error ends with cdrdao's error lines; a flipped byte spoils the copy.
  ctl({"insert", "reader", "CD-ROM", "image=" + master});
  ctl({"fault", "w", "writeError=300"});
  ProgramResult failed = cdrdaoCopy();
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(has(failed.output, "ERROR: Write data failed.\nERROR: Writing failed.\n")) << failed.output;
  ctl({"insert", "w", "CD-R"});
  // "clear" comes before the new fault, so that the write error set for the last copy cannot stop
  // this one.
  ctl({"fault", "w", "clear", "flipByte=5000"});
  ASSERT_EQ(cdrdaoCopy({"--eject"}).status, 0);
  ctl({"extract", "w", "1", work + "/spoilt.img"});
  std::string spoilt = fileContents(work + "/spoilt.img"), original = fileContents(master);
  // Equal sizes must be certain before byte 5000 is indexed in both strings; the master is over 3
  // MB, so the offset lies well inside it.
  ASSERT_EQ(spoilt.size(), original.size());
  EXPECT_NE(spoilt[5000], original[5000]);
  EXPECT_TRUE(has(simctl({"show", "w"}).output, "tray=open\n"));
}

TEST_F(CopyAndControlTest, CdrdaoCopiesAnAudioDiscWithoutADataTrack) {
  ctl({"add", "reader", "cdrom"});
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  std::vector<std::string> args = {"dev=0,1,0", "-pad", "-dao"};
  for (int n : {1, 2}) {
    std::string raw = work + "/t" + std::to_string(n) + ".raw";
    // An audio sector is 2352 bytes. Track 1 gets 3 sectors (7056 bytes of 'b') and track 2 gets 6
    // (14112 bytes of 'c'), so both end on a sector boundary and -pad has nothing to fill up.
    writeFile(raw, std::string(static_cast<size_t>(2352 * 3 * n), static_cast<char>('a' + n)));
    std::string wav = work + "/t" + std::to_string(n) + ".wav";
    ASSERT_EQ(runProgram({"sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", raw, wav}).status, 0);
    args.push_back(wav);
  }
  ASSERT_EQ(cdrecord(args).status, 0);
  // The reference is read back from the written disc before it leaves w. Comparing two extracts
  // keeps the WAV headers and the byte order of the samples out of the test.
  ctl({"extract", "w", "1", work + "/master.raw"});
  // The written disc goes into the reader as the master of the copy.
  ctl({"move", "w", "reader"});
  ctl({"insert", "w", "CD-R"});

  ProgramResult copy = cdrdaoCopy();
  ASSERT_EQ(copy.status, 0) << copy.output;
  for (const std::string& line : lines(copy.output)) {
    int track = 0, flags = 0;
    EXPECT_NE(std::sscanf(line.c_str(), "%d DATA %d", &track, &flags), 2) << line;
  }
  EXPECT_EQ(linesStartingWith(copy.output, " 2      AUDIO").size(), 1u) << copy.output;
  ctl({"extract", "w", "1", work + "/copy.raw"});
  EXPECT_EQ(fileContents(work + "/copy.raw"), fileContents(work + "/master.raw"));
  // Session 1 holds both tracks, 3 + 6 = 9 sectors or 21168 bytes.
  EXPECT_EQ(fileSize(work + "/copy.raw"), 2352 * 9);
}

// Each hang stops a tool after the line named here and before the next phase, where
// the server's silence limits must end the job.
TEST_F(CopyAndControlTest, HangsStopEachToolAtItsPhase) {
  ctl({"add", "reader", "cdrom"});
  // A DVD writer takes the CD-R cases as well as the DVD ones. As the second drive it is both
  // 0,1,0 and /dev/scd1 in the arguments below.
  ctl({"add", "w", "dvdwriter"});
  std::string content = work + "/content";
  std::filesystem::create_directories(content);
  writeFile(content + "/a.txt", "a\n");
  env["MKISOFS"] = "mkisofs";
  // Each row pairs a fault with the disc and command that reach it. The text in seen shows that
  // the tool got as far as the phase, and notSeen is text it must not have reached.
  struct Case {
    const char* hang;
    std::vector<std::string> disc;  // inserted into w
    std::string tool;
    std::vector<std::string> args;
    const char* seen;
    const char* notSeen;
  } cases[] = {
      {"probe", {"CD-R"}, "cdrecord-dummy", {"dev=0,1,0", "-inq", "-V"}, "", "Identifikation"},
      {"fixate", {"CD-R"}, "cdrecord-dummy", {"dev=0,1,0", "-v", "gracetime=0", "-data", makeImage("i", {{"x", "x"}})},
       "Fixating...", "Fixating time"},
      {"write", {"DVD+R"}, "growisofs-dummy", {"-Z", "/dev/scd1", "-use-the-force-luke=notray", "-R", content},
       "/", "flushing cache"},
      {"fixate", {"DVD+RW"}, "growisofs-dummy", {"-Z", "/dev/scd1", "-use-the-force-luke=notray", "-R", content},
       "writing lead-out", "reloading"},
      {"format", {"DVD+RW"}, "dvd+rw-format-dummy", {"/dev/scd1"}, "* formatting 0.0%", "5.0%"},
      {"copy", {"CD-R"}, "cdrdao-dummy",
       {"copy", "--source-device", "0,0,0", "--device", "0,1,0"}, "Wrote 0 of", "finished successfully"},
  };
  // The source disc for the copy row stays in the reader throughout, as the loop changes discs in
  // w alone.
  ctl({"insert", "reader", "CD-ROM"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.hang);
    std::vector<std::string> insert = {"insert", "w"};
    insert.insert(insert.end(), c.disc.begin(), c.disc.end());
    ctl(insert);
    ctl({"fault", "w", "clear", std::string("hang=") + c.hang});
    // Long enough to reach the phase on a busy machine; the hang itself is for good.
    ProgramResult r = tool(c.tool, c.args, "", 2);
    // SIGKILL is 9, so the status must be 137: the tool was killed at the time limit and did not
    // end by itself.
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.output;
    EXPECT_TRUE(has(r.output, c.seen)) << r.output;
    EXPECT_FALSE(has(r.output, c.notSeen)) << r.output;
  }
}

TEST_F(CopyAndControlTest, DrivesGetTheMediaTheirModelPromises) {
  // A row lists what follows the drive's name in the add command. A model name can widen what a
  // plain cdrom writes, and an explicit writes= replaces the list of the kind. The newline in the
  // expected text makes the match exact: "writes=CD-R\n" is not found in "writes=CD-R,CD-RW\n".
  struct Case {
    std::vector<std::string> add;
    const char* writes;
  } cases[] = {
      {{"cdwriter"}, "writes=CD-R,CD-RW\n"},
      {{"dvdwriter"}, "writes=CD-R,CD-RW,DVD-R,DVD-RW,DVD+R,DVD+RW\n"},
      {{"cdrom"}, "writes=\n"},
      {{"cdrom", "model=DVD-RW DRW-1"}, "writes=CD-R,CD-RW,DVD-R,DVD-RW\n"},
      {{"cdrom", "model=DVD-ROM SD-616"}, "writes=\n"},
      {{"cdwriter", "vendor=HP", "model=CD-Writer+ 9100"}, "writes=CD-R,CD-RW\n"},
      {{"cdwriter", "writes=CD-R"}, "writes=CD-R\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "d" + std::to_string(n++);
    SCOPED_TRACE(c.writes);
    std::vector<std::string> args = {"add", name};
    args.insert(args.end(), c.add.begin(), c.add.end());
    ctl(args);
    EXPECT_TRUE(has(simctl({"show", name}).output, c.writes)) << simctl({"show", name}).output;
  }
  ProgramResult list = simctl({"list"});
  // One line for each drive and no heading, so seven rows give seven lines, d0 to d6.
  EXPECT_EQ(lines(list.output).size(), std::size(cases));
  EXPECT_TRUE(has(list.output, "d6\t0,6,0\t/dev/scd6\t")) << list.output;
}

TEST_F(CopyAndControlTest, ControlRefusesBadRequests) {
  // The address is given explicitly so that a row below can ask for the same one and be told who
  // holds it.
  ctl({"add", "w", "cdwriter", "address=0,2,0"});
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"add", "../escape"}, "invalid drive name"},
      {{"add", "w"}, "exists already"},
      {{"add", "x", "address=0,2,0"}, "is taken by w"},
      {{"add", "x", "address=0,9,0"}, "invalid address"},
      {{"add", "x", "jukebox"}, "unknown drive kind"},
      {{"insert", "w", "LP"}, "unknown disc kind"},
      {{"insert", "w", "CD-R", "scratched"}, "unknown disc state"},
      {{"insert", "nosuch", "CD-R"}, "no simulated drive"},
      {{"fault", "w", "gremlins=1"}, "unknown fault"},
      {{"extract", "w", "1", root + "/never-written"}, "no session 1"},
      {{"frobnicate", "w"}, "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ProgramResult r = simctl(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.output, c.expected)) << r.output;
  }
  // Drives live in directories named after them below simDir, so "../escape" would climb out of
  // it. The refused extract must not leave an empty output file either.
  EXPECT_FALSE(std::filesystem::exists(root + "/escape"));
  EXPECT_FALSE(std::filesystem::exists(root + "/never-written"));
}

TEST_F(CopyAndControlTest, InsertedDiscsCarryTheirStateAndRemovalCleansUp) {
  ctl({"add", "w", "dvdwriter"});
  // "written" leaves the disc open for more sessions, which is why -msinfo succeeds here and fails
  // on the "closed" disc below. The preparer text keeps its colon, blanks and comma.
  ctl({"insert", "w", "CD-RW", "written", "preparer=Key: k9, bob"});
  EXPECT_TRUE(has(runProgram({"isoinfo", "-d", "-i", mediumOf("w")}).output, "Data preparer id: Key: k9, bob"));
  ProgramResult ms = cdrecord({"dev=0,0,0", "-msinfo"});
  EXPECT_EQ(ms.status, 0) << ms.output;
  EXPECT_TRUE(has(cdrecord({"dev=0,0,0", "-atip"}).output, "  Is erasable\n"));

  ctl({"insert", "w", "CD-R", "closed"});
  EXPECT_NE(cdrecord({"dev=0,0,0", "-msinfo"}).status, 0);
  EXPECT_EQ(trackLines("w").size(), 1u);

  ctl({"takeout", "w"});
  EXPECT_FALSE(std::filesystem::exists(mediumOf("w")));
  EXPECT_TRUE(has(simctl({"show", "w"}).output, "disc=none\n"));
  ctl({"remove", "w"});
  EXPECT_FALSE(std::filesystem::exists(simDir + "/w"));
  EXPECT_TRUE(simctl({"list"}).output.empty());
}

TEST_F(CopyAndControlTest, FilesMadeByRootBelongToTheOwnerOfTheSimulationDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const uid_t nobody = 65534;
  std::filesystem::create_directories(simDir);
  // The directory changes hands before the first control command, because the new files are to
  // take their owner from it. Three separate commands run as root before the check, so none of
  // them may leave a file of root's behind.
  ASSERT_EQ(::chown(simDir.c_str(), nobody, nobody), 0);
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R", "written"});
  ctl({"fault", "w", "notReady=1"});
  for (const char* file : {"", "/state", "/lock", "/medium"}) {
    struct stat st;
    std::string path = simDir + "/w" + file;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, nobody) << path;
  }
}

// A copy made set-user-id to another user writes where only its caller may: the
// tools act with their caller's rights whatever they are installed with.
TEST_F(CopyAndControlTest, ToolsGiveUpSetUserIdRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct statvfs fs;
  // On a nosuid mount the kernel ignores the set-user-id bit, and the test would pass without
  // proving anything.
  if (::statvfs(root.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "nosuid file system";
  std::filesystem::create_directories(simDir);
  // With mode 0700 and root as owner, user 65534 cannot enter the directory. The add command can
  // therefore succeed only with the caller's rights. The parent is opened to all, so that it is
  // not the obstacle.
  ASSERT_EQ(::chmod(simDir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  std::string copy = root + "/TRVsimctl";
  std::filesystem::copy_file(programPath("TRVsimctl"), copy);
  // The owner has to change before the mode is set, since chown clears the set-user-id bit of an
  // executable.
  ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
  ProgramResult r = runProgram({copy, "add", "w", "cdwriter"}, env);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(simDir + "/w/state"));
}

}  // namespace
