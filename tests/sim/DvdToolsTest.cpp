// Tests of growisofs-dummy, dvd+rw-format-dummy and dvd+rw-mediainfo-dummy.
#include <cerrno>
#include <cstdio>

#include "SimFixture.h"

namespace {

// Tests the DVD tools on one simulated DVD writer that SetUp adds. Being the first drive, it is
// /dev/scd0 and 0,0,0. Most checks compare what a tool prints with what the medium file and the
// control program show afterwards.
class DvdToolsTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    ctl({"add", "dvd", "dvdwriter"});
    // growisofs-dummy starts the program named here to build its file systems; the dry run test
    // puts its own script in its place.
    env["MKISOFS"] = "mkisofs";
  }

  // Makes a directory holding one small file and returns its path. Different file names for each
  // session let a listing show which sessions can be reached.
  std::string dir(const std::string& name, const std::string& file) {
    std::string d = work + "/" + name;
    std::filesystem::create_directories(d);
    writeFile(d + "/" + file, file + " content\n");
    return d;
  }

  ProgramResult grow(const std::vector<std::string>& args) { return tool("growisofs-dummy", args); }

  // Reads the medium file directly, taking the file system of the session that starts at the given
  // 2048-byte sector. With -R the Rock Ridge names are listed, so "one.txt" appears in lower case
  // and without a version suffix.
  std::string isoListing(int64_t sessionStart) {
    return runProgram({"isoinfo", "-f", "-R", "-T", std::to_string(sessionStart), "-i", mediumOf("dvd")}).output;
  }
};

// The " -C a,b" numbers growisofs echoes in its mkisofs command line.
bool sessionNumbers(const std::string& out, int* start, int* next) {
  // The search comes first because sscanf must not start from npos. The result is true only when
  // both numbers were read; otherwise the outputs may keep their old values, so callers have to
  // check it.
  size_t at = out.find(" -C ");
  return at != std::string::npos && std::sscanf(out.c_str() + at, " -C %d,%d", start, next) == 2;
}

TEST_F(DvdToolsTest, SessionsOnDvdPlusRAddUpAndReadBack) {
  ctl({"insert", "dvd", "DVD+R"});
  ProgramResult first = grow({"-Z", "/dev/scd0", "-use-the-force-luke=notray", "-R", "-J", "-p", "Key: k1, u",
                              dir("a", "one.txt")});
  ASSERT_EQ(first.status, 0) << first.output;
  auto progress = linesStartingWith(first.output, " ");
  long long done = 0, total = 0;
  ASSERT_FALSE(progress.empty()) << first.output;
  // Progress lines begin with a blank and then "done/total" in bytes. The last one must have
  // reached its total, and that total is used below to work out where the next session starts.
  ASSERT_EQ(std::sscanf(progress.back().c_str(), "%lld/%lld", &done, &total), 2);
  EXPECT_EQ(done, total);
  EXPECT_GT(total, 0);
  EXPECT_TRUE(has(first.output, "/dev/scd0: closing session\n")) << first.output;
  EXPECT_FALSE(has(first.output, "reloading tray"));
  int start = 0, next = 0;
  EXPECT_FALSE(sessionNumbers(first.output, &start, &next)) << "a new disc has no previous session";

  ProgramResult second = grow({"-M", "/dev/scd0", "-use-the-force-luke", "-R", "-J", dir("b", "two.txt")});
  ASSERT_EQ(second.status, 0) << second.output;
  ASSERT_TRUE(sessionNumbers(second.output, &start, &next)) << second.output;
  EXPECT_EQ(start, 0);
  // The next session starts at the next multiple of 16 sectors. A first session of 372736 bytes is
  // 182 sectors, and (182 + 15) / 16 * 16 gives 192.
  EXPECT_EQ(next, (total / 2048 + 15) / 16 * 16);
  // This run leaves out "=notray", so the tray is reloaded, unlike after the first session.
  EXPECT_TRUE(has(second.output, "/dev/scd0: reloading tray\n"));
  auto tracks = trackLines("dvd");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_TRUE(has(tracks[1], "session 2 start " + std::to_string(next) + " ")) << tracks[1];
  // The file system of the second session must list the first session's file too, since mkisofs
  // was given the old session to merge.
  std::string listing = isoListing(next);
  EXPECT_TRUE(has(listing, "/one.txt") && has(listing, "/two.txt")) << listing;

  ProgramResult info = tool("dvd+rw-mediainfo-dummy", {"/dev/scd0"});
  EXPECT_TRUE(has(info.output, "Mounted Media:         1Bh, DVD+R\n")) << info.output;
  EXPECT_TRUE(has(info.output, "Disc status:           appendable\n")) << info.output;
}

TEST_F(DvdToolsTest, RewritableDvdGrowsAsOneFileSystem) {
  ctl({"insert", "dvd", "DVD+RW"});
  ProgramResult first = grow({"-Z", "/dev/scd0", "-use-the-force-luke=notray", "-R", "-p", "Key: one, u",
                              dir("a", "one.txt")});
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(has(first.output, "pre-formatting blank DVD+RW")) << first.output;
  EXPECT_TRUE(has(first.output, "/dev/scd0: writing lead-out\n")) << first.output;
  ProgramResult second = grow({"-M", "/dev/scd0", "-use-the-force-luke=notray", "-R", "-p", "Key: two, u",
                               dir("b", "two.txt")});
  ASSERT_EQ(second.status, 0) << second.output;
  // Starting at -1 makes sure that the 0 expected below was read from the output.
  int start = -1, next = 0;
  ASSERT_TRUE(sessionNumbers(second.output, &start, &next)) << second.output;
  EXPECT_EQ(start, 0);
  // Readers that look at block 16 see the newest file system with everything in it.
  std::string listing = isoListing(0);
  EXPECT_TRUE(has(listing, "/one.txt") && has(listing, "/two.txt")) << listing;
  // The preparer of the second run replaces that of the first, because the volume descriptor at
  // the start of the disc is rewritten.
  EXPECT_TRUE(has(runProgram({"isoinfo", "-d", "-i", mediumOf("dvd")}).output, "Data preparer id: Key: two, u"));
  auto tracks = trackLines("dvd");
  // Growing happens within the one session, where the same two steps on a DVD+R leave two track
  // lines.
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(has(tracks[0], "session 1 start 0 ")) << tracks[0];
}

TEST_F(DvdToolsTest, ImagesAreWrittenUnchangedAndZerosBlankTheDisc) {
  ctl({"insert", "dvd", "DVD-RW", "formatted=1"});
  std::string image = makeImage("img", {{"x.txt", "x\n"}});
  ProgramResult w = grow({"-Z", "/dev/scd0=" + image, "-use-the-force-luke=notray"});
  ASSERT_EQ(w.status, 0) << w.output;
  // With an image after the device, growisofs copies it with its built-in dd and echoes no mkisofs
  // command.
  EXPECT_TRUE(has(w.output, "Executing 'builtin_dd if=" + image + " of=/dev/scd0 obs=32k seek=0'\n")) << w.output;
  // The whole medium file is compared, so neither padding nor a changed byte would pass.
  EXPECT_EQ(fileContents(mediumOf("dvd")), fileContents(image));

  ProgramResult zero = grow({"-Z", "/dev/scd0=/dev/zero", "-use-the-force-luke"});
  ASSERT_EQ(zero.status, 0) << zero.output;
  EXPECT_TRUE(trackLines("dvd").empty());

  // The disc was blanked by the step before, so a single track line here would have to come from
  // the dry run.
  ProgramResult dry = grow({"-Z", "/dev/scd0=" + image, "-use-the-force-luke", "-dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.output;
  EXPECT_TRUE(trackLines("dvd").empty()) << "a dry run writes nothing";
}

TEST_F(DvdToolsTest, NewDiscOnASequentialDvdRwReplacesItsSessions) {
  // formatted=0 puts the written disc in sequential mode, where a new disc means that the old
  // sessions go. README is looked for below as a trace of the content the disc came with.
  ctl({"insert", "dvd", "DVD-RW", "written", "formatted=0"});
  ProgramResult w = grow({"-Z", "/dev/scd0", "-use-the-force-luke=notray", "-R", dir("a", "fresh.txt")});
  ASSERT_EQ(w.status, 0) << w.output;
  auto tracks = trackLines("dvd");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(has(tracks[0], "session 1 start 0 ")) << tracks[0];
  std::string listing = isoListing(0);
  EXPECT_TRUE(has(listing, "/fresh.txt")) << listing;
  EXPECT_FALSE(has(listing, "README")) << listing;
}

TEST_F(DvdToolsTest, FailuresPrintTheLinesThatStopAJob) {
  std::string content = dir("a", "a.txt");
  // The rows run in order on the same drive. The number at the end of "not recognized" is the
  // medium's profile: 9 for the CD-R, which the media info tool shows as 09h, and 0 for no disc.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> setup;
    const char* mode;
    int status;  // 128 + errno before the writing starts
    const char* expected;
  } cases[] = {
      {"closed disc", {{"insert", "dvd", "DVD+R", "closed"}}, "-M", 128 + EMEDIUMTYPE, ":-( media is not appendable"},
      {"adding to a blank disc", {{"insert", "dvd", "DVD+R"}}, "-M", 128 + EINVAL,
       ":-( unable to pread64(2) primary volume descriptor: Input/output error\n"
       "    you most likely want to use -Z option.\n"},
      {"adding to a blank rewritable disc", {{"insert", "dvd", "DVD+RW"}}, "-M", 128 + EINVAL,
       "you most likely want to use -Z option."},
      {"written write-once disc", {{"insert", "dvd", "DVD-R", "written"}}, "-Z", 128 + EMEDIUMTYPE,
       "media is not blank, aborting..."},
      {"CD in the drive", {{"insert", "dvd", "CD-R"}}, "-Z", 128 + EMEDIUMTYPE,
       ":-( /dev/scd0: media is not recognized as recordable DVD: 9\n"},
      {"no disc", {{"takeout", "dvd"}}, "-Z", 128 + EMEDIUMTYPE,
       ":-( /dev/scd0: media is not recognized as recordable DVD: 0\n"},
      {"write error", {{"insert", "dvd", "DVD+R"}, {"fault", "dvd", "writeError=5"}}, "-Z", 128 + EIO,
       "\n:-[ WRITE@LBA=5h failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error\n:-( write failed: Input/output error\n"},
      {"too small", {{"insert", "dvd", "DVD+R", "capacity=20"}}, "-Z", 128 + ENOSPC, " blocks are free, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared before the setup, not after it, because the setup of a row may set one
    // itself. Otherwise the write error could still be pending when the "too small" row runs.
    ctl({"fault", "dvd", "clear"});
    for (const auto& step : c.setup) ctl(step);
    ProgramResult r = grow({c.mode, "/dev/scd0", "-use-the-force-luke=notray", "-R", content});
    // The tool adds the errno to 128. On Linux EIO is 5, so the write error ends with 133, and
    // EMEDIUMTYPE is 124, which gives 252 and still fits an exit status.
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_TRUE(has(r.output, c.expected)) << r.output;
  }
  EXPECT_EQ(grow({"-R", content}).status, 128 + EINVAL) << "no -Z or -M";
}

TEST_F(DvdToolsTest, DryRunStopsBeforeMkisofsAndTheDisc) {
  ctl({"insert", "dvd", "DVD+RW"});
  // A mkisofs that would leave a mark: a dry run must not start it.
  std::string marker = work + "/mkisofs-ran";
  // The script leaves the marker and then hands over to the real mkisofs with the same arguments,
  // so the real run below still gets its image.
  writeFile(work + "/mkisofs", "#!/bin/sh\ntouch " + marker + "\nexec mkisofs \"$@\"\n");
  std::filesystem::permissions(work + "/mkisofs", std::filesystem::perms::owner_all);
  env["MKISOFS"] = work + "/mkisofs";
  ProgramResult dry = grow({"-Z", "/dev/scd0", "-use-the-force-luke=notray", "-dry-run", "-R", dir("a", "a.txt")});
  EXPECT_EQ(dry.status, 0) << dry.output;
  // The complete output is compared, so nothing may be printed besides this line. The options
  // meant for growisofs itself do not show up in the mkisofs command.
  EXPECT_EQ(lines(dry.output),
            std::vector<std::string>{"Executing '" + work + "/mkisofs -R " + work + "/a | builtin_dd of=/dev/scd0 obs=32k seek=0'"});
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(has(simctl({"show", "dvd"}).output, "formatted=0\n")) << "not even pre-formatted";

  // The same command without -dry-run must leave the marker. This proves that the script works,
  // and so that its absence above meant something.
  ProgramResult real = grow({"-Z", "/dev/scd0", "-use-the-force-luke=notray", "-R", dir("a", "a.txt")});
  EXPECT_EQ(real.status, 0) << real.output;
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the MKISOFS program is the one run";
}

TEST_F(DvdToolsTest, FlipByteFaultSpoilsTheWrittenSession) {
  ctl({"insert", "dvd", "DVD-R"});
  std::string image = makeImage("img", {{"x.bin", std::string(100000, 'x')}});
  // The image holds a file of 100000 bytes, so offset 70000 is sure to lie inside it.
  ctl({"fault", "dvd", "flipByte=70000"});
  ASSERT_EQ(grow({"-Z", "/dev/scd0=" + image, "-use-the-force-luke=notray"}).status, 0);
  std::string expected = fileContents(image), got = fileContents(mediumOf("dvd"));
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_NE(got[70000], expected[70000]);
  // Putting the one byte back and comparing everything again shows that no other byte was touched.
  got[70000] = expected[70000];
  EXPECT_EQ(got, expected) << "one byte differs";
  EXPECT_FALSE(has(simctl({"show", "dvd"}).output, "fault.flipByte")) << "used up";
}

TEST_F(DvdToolsTest, BusyDriveRefusesToOpenForTheGivenNumberOfRuns) {
  ctl({"insert", "dvd", "DVD+R"});
  ctl({"fault", "dvd", "busy=2"});
  std::string content = dir("a", "a.txt");
  // Runs 0 and 1 use up the two refusals and end with 128 + EBUSY; run 2 must succeed on the same
  // disc.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ProgramResult r = grow({"-Z", "/dev/scd0", "-use-the-force-luke=notray", "-R", content});
    EXPECT_EQ(r.status, run < 2 ? 128 + EBUSY : 0) << r.output;
    // rfind with position 0 tests whether the output begins with the text. Comparing the result
    // with run < 2 also demands that the message is gone in the third run.
    EXPECT_EQ(r.output.rfind(":-( unable to open64(", 0) == 0, run < 2) << r.output;
  }
  EXPECT_EQ(trackLines("dvd").size(), 1u);
}

TEST_F(DvdToolsTest, FormattingRewritableDvds) {
  ctl({"insert", "dvd", "DVD+RW"});
  ProgramResult format = tool("dvd+rw-format-dummy", {"/dev/scd0"});
  ASSERT_EQ(format.status, 0) << format.output;
  // Both start below zero so that the first step, 0.0%, already counts as a rise.
  float percent = -1, last = -1;
  int steps = 0;
  for (const std::string& line : lines(format.output)) {
    if (std::sscanf(line.c_str(), "* formatting %f", &percent) == 1) {
      EXPECT_GT(percent, last);
      last = percent;
      ++steps;
    }
  }
  EXPECT_GT(steps, 2);
  EXPECT_FLOAT_EQ(last, 100.0f);
  EXPECT_TRUE(has(simctl({"show", "dvd"}).output, "formatted=1\n"));

  // Puts data on the formatted disc, so that the refusal below has something to keep and -force
  // has something to erase.
  ASSERT_EQ(grow({"-Z", "/dev/scd0", "-use-the-force-luke=notray", "-R", dir("a", "a.txt")}).status, 0);
  // The real tool formats in a child and ends with 0 whatever happened.
  ProgramResult again = tool("dvd+rw-format-dummy", {"/dev/scd0"});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(has(again.output, "- media is already formatted")) << again.output;
  EXPECT_FALSE(has(again.output, "* formatting")) << again.output;
  EXPECT_EQ(trackLines("dvd").size(), 1u) << "refusing keeps the data";
  ProgramResult forced = tool("dvd+rw-format-dummy", {"-force", "/dev/scd0"});
  EXPECT_EQ(forced.status, 0) << forced.output;
  EXPECT_TRUE(trackLines("dvd").empty());

  ctl({"insert", "dvd", "DVD+R"});
  ProgramResult wrong = tool("dvd+rw-format-dummy", {"-force", "/dev/scd0"});
  // The status is 0 for the wrong medium too, so a caller can learn of the failure only from the
  // output.
  EXPECT_EQ(wrong.status, 0);
  EXPECT_TRUE(has(wrong.output, ":-( mounted media doesn't appear to be DVD\u00b1RW")) << wrong.output;

  // -blank takes a DVD-RW back to sequential recording.
  ctl({"insert", "dvd", "DVD-RW", "written"});
  // A written DVD-RW without a formatted= setting is in Restricted Overwrite mode. After blanking,
  // the media info tool must report 14h, sequential, in place of 13h.
  ProgramResult blank = tool("dvd+rw-format-dummy", {"-blank", "/dev/scd0"});
  EXPECT_TRUE(has(blank.output, "* 4.7GB DVD-RW media in Restricted Overwrite mode detected.\n")) << blank.output;
  EXPECT_EQ(linesStartingWith(blank.output, "* blanking ").back(), "* blanking 100.0%") << blank.output;
  EXPECT_TRUE(trackLines("dvd").empty());
  EXPECT_TRUE(has(tool("dvd+rw-mediainfo-dummy", {"/dev/scd0"}).output, "14h, DVD-RW Sequential"));
}

TEST_F(DvdToolsTest, MediainfoNamesMediumAndBlankState) {
  // "written" alone leaves a DVD+R appendable, while a DVD-RW in Restricted Overwrite mode counts
  // as complete.
  struct Case {
    std::vector<std::string> insert;
    const char* media;
    const char* status;
  } cases[] = {
      {{"DVD+RW"}, "1Ah, DVD+RW", "blank"},
      {{"DVD+R", "written"}, "1Bh, DVD+R", "appendable"},
      {{"DVD-RW", "written"}, "13h, DVD-RW Restricted Overwrite", "complete"},
      {{"DVD-R", "closed"}, "11h, DVD-R Sequential", "complete"},
      {{"DVD-ROM"}, "10h, DVD-ROM", "complete"},
      {{"DVD-RW"}, "14h, DVD-RW Sequential", "blank"},
      {{"CD-R"}, "09h, CD-R", "blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    std::vector<std::string> args = {"insert", "dvd"};
    args.insert(args.end(), c.insert.begin(), c.insert.end());
    ctl(args);
    ProgramResult info = tool("dvd+rw-mediainfo-dummy", {"/dev/scd0"});
    EXPECT_EQ(info.status, 0) << info.output;
    // The newline after the name keeps "DVD+R" from matching a line that says "DVD+RW".
    EXPECT_TRUE(has(info.output, std::string(" Mounted Media:         ") + c.media + "\n")) << info.output;
    EXPECT_TRUE(has(info.output, std::string(" Disc status:           ") + c.status + "\n")) << info.output;
  }
  ctl({"takeout", "dvd"});
  ProgramResult empty = tool("dvd+rw-mediainfo-dummy", {"/dev/scd0"});
  EXPECT_EQ(empty.status, 128 + ENOMEDIUM);
  EXPECT_TRUE(has(empty.output, ":-( no media mounted, exiting...\n")) << empty.output;
  // No drive was added for /dev/scd7, and that must give a different status from a drive without a
  // disc: ENOENT here, ENOMEDIUM above.
  EXPECT_EQ(tool("dvd+rw-mediainfo-dummy", {"/dev/scd7"}).status, 128 + ENOENT);
}

}  // namespace
