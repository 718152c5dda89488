// Tests of the cdrecord output parser on lines in the form Debian's wodim prints them.
#include "burn/Cdrecord.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ThrownMessage.h"
#include "support/ToolSandbox.h"

namespace {

// A parser without a child, fed canned output.
struct Parser {
  // Stands before cd because members are built in this order and destroyed in reverse, so the
  // record whose address cd holds outlives it.
  MediumInfo medium;
  Cdrecord cd{"cdrecord", "0,0,0", &medium};

  // Gives the lines to one parser in order, because what a line means can depend on those before
  // it, such as a sense code on its CDB line.
  void feed(const std::vector<const char*>& lines) {
    for (const char* line : lines) cd.parseLine(line);
  }
};

TEST(CdrecordTest, StartsWithTheDrive) {
  Parser p;
  // The count includes the program name at index 0, so the device argument is at index 1.
  EXPECT_EQ(p.cd.argCount(), 2);
  EXPECT_STREQ(p.cd.arg(1), "dev=0,0,0");
}

// One parser gets contradicting lines in turn, to show that a later sector size, capacity or
// erasable line replaces the earlier value.
TEST(CdrecordTest, DiscFigures) {
  Parser p;
  p.feed({"Current Secsize: 2048", "ATIP info from disk:", "  Indicated writing power: 4",
          "  Is erasable", "Manuf. index: 11", "Manufacturer: Ritek Co."});
  EXPECT_EQ(p.medium.sectorSize, 2048);
  EXPECT_EQ(p.medium.erasable, 1);
  EXPECT_STREQ(p.medium.mediumType.toCString(), "CD-RW");
  EXPECT_EQ(p.medium.manufacturerIndex, 11);

  // Passed on its own, because lineKind() tells only about the latest line.
  p.cd.parseLine("Blocks total: 359849 Blocks current: 359849 Blocks remaining: 354470");
  EXPECT_EQ(p.cd.lineKind(), Cdrecord::kCapacity);
  EXPECT_EQ(p.medium.totalBlocks, 359849);
  EXPECT_EQ(p.medium.currentBlocks, 359849);
  EXPECT_EQ(p.medium.remainingBlocks, 354470);
  // Current equal to total means an empty disc, whose first session needs the larger lead; below,
  // 300000 of 359849 current blocks mean a written one.
  EXPECT_EQ(p.cd.leadSize(), Cdrecord::kFirstLeadBlocks);
  p.cd.parseLine("Current Secsize: 2352");
  EXPECT_EQ(p.cd.lineKind(), Cdrecord::kOther);  // every line starts as "other"
  EXPECT_EQ(p.medium.sectorSize, 2352);

  p.feed({"Blocks total: 359849 Blocks current: 300000 Blocks remaining: 290000", "  Is not erasable"});
  EXPECT_EQ(p.cd.leadSize(), Cdrecord::kLaterLeadBlocks);
  EXPECT_EQ(p.medium.erasable, 0);
  EXPECT_STREQ(p.medium.mediumType.toCString(), "CD-R");

  Parser dvd;  // a DVD keeps the type its own tool found
  dvd.medium.mediumType.assign("DVD+RW");
  // The same line made the type "CD-RW" in the first parser; here only the type already present
  // holds it back.
  dvd.cd.parseLine("  Is erasable");
  EXPECT_STREQ(dvd.medium.mediumType.toCString(), "DVD+RW");
}

TEST(CdrecordTest, Flags) {
  Parser p;
  // Before the first line none of the four flags may be set, so the checks below can credit the
  // lines with them.
  EXPECT_FALSE(p.cd.cannotReadSessionOffset() || p.cd.cannotReadToc() || p.cd.fixatingSeen() || p.cd.mayNotFit());
  p.feed({"wodim: Cannot read session offset", "wodim: Cannot read TOC header"});
  EXPECT_TRUE(p.cd.cannotReadSessionOffset());
  EXPECT_TRUE(p.cd.cannotReadToc());
  // A fresh parser, because "Cannot read TOC/PMA" has to set the TOC flag by itself, without the
  // TOC header line fed above.
  Parser q;
  q.feed({"wodim: Cannot read TOC/PMA", "Fixating...", "WARNING: Data may not fit on current disk."});
  EXPECT_TRUE(q.cd.cannotReadToc());
  EXPECT_TRUE(q.cd.fixatingSeen());
  // The warning only sets the flag and the error text and does not throw; the run is stopped
  // later, at the "Last chance to quit" line.
  EXPECT_TRUE(q.cd.mayNotFit());
  EXPECT_STREQ(q.cd.firstError(), "may not fit");

  Parser overburn;
  // Must come before the warning is parsed, since that is when the permission is looked at:
  // neither the flag nor an error text is then recorded.
  overburn.cd.setOverburnAllowed(true);
  overburn.cd.parseLine("WARNING: Data may not fit on current disk.");
  EXPECT_FALSE(overburn.cd.mayNotFit());
  EXPECT_EQ(overburn.cd.firstError(), nullptr);
}

// Some lines stop the run at once, others only after what came before. The "Last chance to quit"
// line is the last point at which nothing has been written, so the room on the disc is judged
// there.
TEST(CdrecordTest, LinesThatStopTheRun) {
  struct Case {
    // Lines that prepare the parser. The capacity and mode lines decide together: 11249 remaining
    // blocks stop a multi session write and 11250 let it pass, while a single session or a
    // blanking run goes on whatever the room.
    std::vector<const char*> before;
    const char* line;
    // The text of the exception; the rows with an empty text expect the line to pass without one.
    // "restartWithoutMulti" is a signal for the caller rather than a message for a user.
    const char* message;
  } cases[] = {
      {{}, "wodim: Cannot read first writable address", "can't read first writable address"},
      {{}, "Re-load disk and hit <CR>", "Hardware error. Try again!"},
      {{}, "wodim: Trying to use high speed medium on low speed writer.",
       "Trying to use high speed medium on low speed writer."},
      {{"WARNING: Data may not fit on current disk."},
       "Last chance to quit, starting real write in    0 seconds. Operation starts.", "may not fit"},
      // Too little room for a further session: the write must close the disc.
      {{"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11249",
        "Starting to write CD/DVD at speed 48.0 in real TAO mode for multi session."},
       "Last chance to quit, starting real write in    0 seconds. Operation starts.", "restartWithoutMulti"},
      {{"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 11250",
        "Starting to write CD/DVD at speed 48.0 in real TAO mode for multi session."},
       "Last chance to quit, starting real write in    0 seconds. Operation starts.", ""},
      {{"Blocks total: 359849 Blocks current: 20000 Blocks remaining: 100",
        "Starting to write CD/DVD at speed 48.0 in real TAO mode for single session."},
       "Last chance to quit, starting real write in    0 seconds. Operation starts.", ""},
      {{"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849",
        "Starting to write CD/DVD at speed 10.0 in real BLANK mode for single session."},
       "Last chance to quit, starting real write in    0 seconds. Operation starts.", ""},
  };
  for (const Case& c : cases) {
    Parser p;
    // Fed outside the lambda, so an exception from a preparing line fails the test instead of
    // passing for the expected one.
    p.feed(c.before);
    EXPECT_EQ(thrownMessage([&] { p.cd.parseLine(c.line); }), c.message) << c.line;
  }
}

// The command whose CDB begins with 00 is "test unit ready", and its sense data tell the state of
// the drive. Completed is expected only where the command finished without a sense code.
TEST(CdrecordTest, TestUnitReadyProbe) {
  struct Case {
    std::vector<const char*> lines;
    // Sense code 0x3A means no medium, and its qualifier tells the tray: 0x02 open, 0x01 closed.
    // Code 0x04 with qualifier 0x01 means the drive is still getting ready, so waiting makes sense
    // and no medium flag may be set.
    bool completed, becomingReady, notPresent, closed, noMediumOpen;
  } cases[] = {
      {{"Executing 'test unit ready' command on Bus 0 Target 0, Lun 0 timeout 40s", "CDB:  00 00 00 00 00 00",
        "cmd finished after 0.001s timeout 40s"},
       true, false, false, false, false},
      {{"CDB:  00 00 00 00 00 00", "status: 0x2 (CHECK CONDITION)",
        "Sense Bytes: 70 00 02 00 00 00 00 0A 00 00 00 00 3A 02 00 00", "Sense Key: 0x2 Not Ready, Segment 0",
        "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0", "Sense flags: Blk 0 (not valid) ",
        "cmd finished after 0.001s timeout 40s"},
       false, false, true, false, true},
      {{"CDB:  00 00 00 00 00 00", "Sense Key: 0x2 Not Ready, Segment 0",
        "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed) Fru 0x0",
        "cmd finished after 0.001s timeout 40s"},
       false, false, true, true, false},
      {{"CDB:  00 00 00 00 00 00", "Sense Key: 0x2 Not Ready, Segment 0",
        "Sense Code: 0x04 Qual 0x01 (logical unit is in process of becoming ready) Fru 0x0",
        "cmd finished after 0.001s timeout 40s"},
       false, true, false, false, false},
      // Another command's sense data says nothing about the unit's readiness.
      {{"CDB:  12 00 00 00 24 00", "Sense Key: 0x2 Not Ready, Segment 0",
        "Sense Code: 0x3A Qual 0x02 (medium not present - tray open) Fru 0x0"},
       false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The flags stay set within a parser, so each row needs a new one.
    Parser p;
    p.feed(c.lines);
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(p.cd.unitReadyCompleted(), c.completed);
    EXPECT_EQ(p.cd.becomingReady(), c.becomingReady);
    EXPECT_EQ(p.cd.mediumNotPresent(), c.notPresent);
    EXPECT_EQ(p.cd.trayClosed(), c.closed);
    EXPECT_EQ(p.cd.noMediumAndTrayOpen(), c.noMediumOpen);
  }
}

TEST(CdrecordTest, ErrorsOfFailedCommands) {
  Parser p;
  // Null rather than an empty text means that no command has failed, so a caller has to test the
  // pointer before using it.
  EXPECT_EQ(p.cd.firstError(), nullptr);
  EXPECT_EQ(p.cd.lastError(), nullptr);
  // Two failed commands in one run: the text is what stands in parentheses after the sense code,
  // and the CDB line tells which command it belongs to.
  p.feed({"CDB:  2A 00 00 00 12 34 00 00 1F 00", "Sense Key: 0x3 Medium Error, Segment 0",
          "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0", "cmd finished after 0.100s timeout 40s",
          "CDB:  5B 00 02 00 00 00 00 00 00 00", "Sense Key: 0x5 Illegal Request, Segment 0",
          "Sense Code: 0x2C Qual 0x00 (command sequence error) Fru 0x0"});
  // The first error stays while the last one moves on. The first is usually the cause, and the
  // command sequence error only follows from it.
  EXPECT_STREQ(p.cd.firstError(), "write error");
  EXPECT_STREQ(p.cd.lastError(), "command sequence error");

  Parser longText;  // at most 44 characters of the text in parentheses
  longText.feed({"CDB:  2A 00 00 00 00 00 00 00 1F 00",
                 "Sense Code: 0x73 Qual 0x03 (power calibration area error, and a second long clause) Fru 0x0"});
  // The text is cut in the middle of a word: "power calibration area error, and a second " has 43
  // characters, and one more fits.
  EXPECT_STREQ(longText.cd.firstError(), "power calibration area error, and a second l");

  Parser bare;  // no text: the caller's own message is used
  bare.feed({"CDB:  2A 00 00 00 00 00 00 00 1F 00", "Sense Code: 0x0C Qual 0x00"});
  EXPECT_EQ(bare.cd.firstError(), nullptr);

  Parser outOfTable;  // an operation code beyond the table names no command
  // 1FF is 511, more than the one byte an operation code has. The sense text is there, but without
  // a known command it is not recorded, and the table must not be read past its end.
  outOfTable.feed({"CDB:  1FF 00", "Sense Code: 0x0C Qual 0x00 (write error)", "cmd finished"});
  EXPECT_EQ(outOfTable.cd.firstError(), nullptr);
}

// What a failed run throws: the first failed command, or a text of its own; a drive
// that takes the disc for a DVD+RW marks the failure, which the write reports as
// "Invalid medium!".
TEST(CdrecordTest, FailureOfARunCarriesTheFirstErrorAndTheWrongMedium) {
  struct Case {
    // Lines fed before the failure is built. The empty list stands for a run that died without
    // naming a failed command, which still has to give a text.
    std::vector<const char*> lines;
    const char* text;
    bool wrongMedium;
  } cases[] = {
      {{"CDB:  55 10 00 00 00 00 00 00 3C 00", "Sense Code: 0x30 Qual 0x05 (perhaps a DVD+RW) Fru 0x0"},
       "perhaps a DVD+RW",
       true},
      {{"CDB:  2A 00 00 00 12 34 00 00 1F 00", "Sense Code: 0x0C Qual 0x00 (write error) Fru 0x0"},
       "write error",
       false},
      {{}, "unknown cdrecord error", false},
  };
  for (const Case& c : cases) {
    Parser p;
    p.feed(c.lines);
    // The caller owns the object that failure() returns, so the unique_ptr frees it; text() is
    // therefore read while failure is still in scope.
    std::unique_ptr<Cdrecord::Failure> failure(p.cd.failure());
    EXPECT_STREQ(failure->text(), c.text);
    EXPECT_EQ(failure->wrongMedium(), c.wrongMedium) << c.text;
  }
}

// The third byte of the report decides: 71 gives 1 for an open tray and 70 gives 0 for a closed
// one.
TEST(CdrecordTest, ModeSenseTrayReport) {
  Parser p;
  p.cd.parseLine("Mode Sense Data 00 1A 71 00 00 00");
  EXPECT_EQ(p.cd.trayOpen(), 1);
  p.cd.parseLine("Mode Sense Data 00 1A 70 00 00 00");
  EXPECT_EQ(p.cd.trayOpen(), 1);  // the first report holds
  Parser q;
  q.cd.parseLine("Mode Sense Data 00 1A 00 00");
  // A report with 00 in that place leaves the state unknown, -1, and does not count as the first
  // report, so the 70 after it is still taken.
  EXPECT_EQ(q.cd.trayOpen(), -1);
  q.cd.parseLine("Mode Sense Data 00 1A 70 00");
  EXPECT_EQ(q.cd.trayOpen(), 0);
}

// The estimate is worked out in whole numbers: lead blocks / 75, then / speed, then the factor in
// percent. At speed 48 this is 150 / 48 = 3 and 3 * 140 / 100 = 4.
TEST(CdrecordTest, WriteSpeedAndFixatingEstimate) {
  struct Case {
    const char* blocks;
    bool erasable;
    const char* line;
    // The third row starts from the smaller lead, because its disc is partly written: 6750 / 75 =
    // 90 and 90 / 8 = 11. Speeds of 0 and below count as 1, which keeps the division valid and
    // gives 150 * 140 / 100 = 210.
    int32_t speed, singleSession, estimate;
  } cases[] = {
      // 11250 / 75 = 150 s at speed 1; then * 1.4, or * 2.2 for a rewritable disc.
      {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849", false,
       "Starting to write CD/DVD at speed  48.0 in real TAO mode for single session.", 48, 1, 4},
      {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849", true,
       "Starting to write CD/DVD at speed 4.0 in real TAO mode for multi session.", 4, 0, 37 * 220 / 100},
      {"Blocks total: 359849 Blocks current: 200000 Blocks remaining: 150000", false,
       "Starting to write CD/DVD at speed 8.0 in real SAO mode for multi session.", 8, 0, 11 * 140 / 100},
      {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849", false,
       "Starting to write CD/DVD at speed 0.0 in real TAO mode for single session.", 1, 1, 210},
      {"Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849", false,
       "Starting to write CD/DVD at speed -3 in real TAO mode for single session.", 1, 1, 210},
  };
  for (const Case& c : cases) {
    Parser p;
    p.medium.erasable = c.erasable;
    // 7 is neither of the two values a line can set, so a 0 or 1 found afterwards must come from
    // the parsed line.
    p.medium.singleSession = 7;
    // Until the speed is known the estimate is the plain 150 seconds, without the factor, even for
    // the row with a rewritable disc.
    EXPECT_EQ(p.cd.fixatingEstimate(), 150);
    // The capacity line goes first, because it decides which lead the estimate starts from.
    p.feed({c.blocks, c.line});
    EXPECT_EQ(p.medium.writeSpeed, c.speed) << c.line;
    EXPECT_EQ(p.medium.singleSession, c.singleSession) << c.line;
    EXPECT_EQ(p.cd.fixatingEstimate(), c.estimate) << c.line;
  }
}

// cdrecord counts anew for each track, while mbWritten() counts over the whole run, so the parser
// has to add up the finished tracks.
TEST(CdrecordTest, TrackProgress) {
  Parser p;
  p.feed({"Track 01: data    10 MB        ", "Track 02: audio    3 MB (00:20.00) no preemp pad",
          "Total size:       13 MB (01:31.05) = 6829 sectors"});
  // 10 MB of data and 3 MB of audio, the same sum the "Total size" line gives.
  EXPECT_EQ(p.cd.mbTotal(), 13);
  EXPECT_EQ(p.cd.mbWritten(), 0);
  struct Step {
    const char* line;
    int32_t kind;
    // Megabytes of the run so far. With track 1 finished at 10, "1 of 3" of track 2 gives 10 + 1 =
    // 11, and "3 of 3" gives 13. The repeated "10 of 10" must not be added twice.
    int64_t written;
    // A progress line without a fifo figure counts as 100, and a line of another kind leaves the
    // last figure in place.
    int32_t fifo;
  } steps[] = {
      {"Track 01:    0 of   10 MB written.", Cdrecord::kProgress, 0, 100},
      {"Track 01:    4 of   10 MB written (fifo  97%) [buf  99%]  48.0x.", Cdrecord::kProgress, 4, 97},
      {"Track 01:   10 of   10 MB written (fifo 100%) [buf  99%]  48.0x.", Cdrecord::kProgress, 10, 100},
      {"Track 01:   10 of   10 MB written (fifo 100%) [buf  99%]  48.0x.", Cdrecord::kProgress, 10, 100},
      {"Track 01: Total bytes read/written: 10485760/10485760 (5120 sectors).", Cdrecord::kOther, 10, 100},
      {"Track 02:    1 of    3 MB written (fifo 88%) [buf  97%]  48.0x.", Cdrecord::kProgress, 11, 88},
      {"Track 02:    3 of    3 MB written (fifo 100%) [buf  99%]  48.0x.", Cdrecord::kProgress, 13, 100},
  };
  for (const Step& s : steps) {
    p.cd.parseLine(s.line);
    // The "Total bytes read/written" line also begins with "Track 01:" but is no progress line, so
    // it has to leave both counters alone.
    EXPECT_EQ(p.cd.lineKind(), s.kind) << s.line;
    EXPECT_EQ(p.cd.mbWritten(), s.written) << s.line;
    EXPECT_EQ(p.cd.fifo(), s.fifo) << s.line;
  }
  // The progress lines also name a size per track, "of 10 MB"; the total must not grow by it.
  EXPECT_EQ(p.cd.mbTotal(), 13);
}

TEST(CdrecordTest, DiscQueryLines) {
  // Without set-user-id rights wodim warns before it prints the numbers.
  const char* msinfo[] = {"wodim: Operation not permitted. Warning: Cannot raise RLIMIT_MEMLOCK limits.",
                          "wodim: Warning: Running on Linux 6.1.0", "0,11702"};
  // The -1 values show whether a refused line has touched the results.
  int64_t start = -1, next = -1;
  // The warnings hold digits, such as the kernel's 6.1.0, but not the pair of numbers with a comma
  // that the parser looks for.
  EXPECT_FALSE(Cdrecord::parseMsinfoLine(msinfo[0], &start, &next));
  EXPECT_FALSE(Cdrecord::parseMsinfoLine(msinfo[1], &start, &next));
  EXPECT_EQ(start, -1);
  EXPECT_TRUE(Cdrecord::parseMsinfoLine(msinfo[2], &start, &next));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(next, 11702);
  // One number without a comma is no answer either; a session start alone would leave the next
  // address unknown.
  EXPECT_FALSE(Cdrecord::parseMsinfoLine("11702", &start, &next));

  bool numbered = false;
  int64_t lba = -1;
  EXPECT_TRUE(Cdrecord::parseTocLine("track:   2 lba:     11400 (    45600) 02:34:00 adr: 1 control: 4 mode: 1",
                                     &numbered, &lba));
  EXPECT_TRUE(numbered);
  EXPECT_EQ(lba, 11400);
  // The lead-out is a line of the table too, so the function returns true, but it has no track
  // number. The address of track 2 stays in lba, so a caller reading line by line ends up with the
  // last real track.
  EXPECT_TRUE(Cdrecord::parseTocLine("track:lout lba:     20000 (    80000) 04:28:50 adr: 1 control: 4 mode: -1",
                                     &numbered, &lba));
  EXPECT_FALSE(numbered);
  EXPECT_EQ(lba, 11400);
  EXPECT_FALSE(Cdrecord::parseTocLine("first: 1 last 2", &numbered, &lba));

  bool burnFree = false;
  // The return value says whether this was the flags line, and burnFree says what it held. The
  // next call has to set it back to false, not just leave it.
  EXPECT_TRUE(Cdrecord::parseDriverFlags("Driver flags   : MMC-3 SWABAUDIO BURNFREE", &burnFree));
  EXPECT_TRUE(burnFree);
  EXPECT_TRUE(Cdrecord::parseDriverFlags("Driver flags   : MMC-3 SWABAUDIO", &burnFree));
  EXPECT_FALSE(burnFree);
  EXPECT_FALSE(Cdrecord::parseDriverFlags("Supported modes: TAO PACKET SAO", &burnFree));
}

// With a null pointer the parser keeps a record of its own, reached through medium(), so callers
// that don't care about the disc need not supply one.
TEST(CdrecordTest, WithoutMediumRecord) {
  Cdrecord cd("cdrecord", "1,0,0", nullptr);
  cd.parseLine("Blocks total: 359849 Blocks current: 359849 Blocks remaining: 359849");
  cd.parseLine("Starting to write CD/DVD at speed 16.0 in real TAO mode for single session.");
  EXPECT_EQ(cd.medium().writeSpeed, 16);
  // 150 / 16 = 9 and 9 * 140 / 100 = 12: the lead from the capacity line counts here just as with
  // a record from outside.
  EXPECT_EQ(cd.fixatingEstimate(), 150 / 16 * 140 / 100);
}

// The real child path: wodim ends progress lines with a carriage return alone.
TEST(CdrecordTest, ReadsCarriageReturnLinesOfAChild) {
  ToolSandbox sandbox;
  // The doubled backslashes leave the escapes to the shell's printf, which also turns %% into one
  // percent sign. The first progress line ends with a carriage return alone, the second with
  // carriage return and line feed.
  std::string tool = sandbox.script(
      "cdrecord", "printf 'Track 01: data     2 MB        \\nTrack 01:    1 of    2 MB written (fifo  50%%)\\r"
                  "Track 01:    2 of    2 MB written (fifo 100%%)\\r\\nFixating...\\n'");
  MediumInfo medium;
  Cdrecord cd(tool.c_str(), "0,0,0", &medium);
  cd.start(nullptr, false);
  std::vector<int32_t> kinds;
  std::vector<int64_t> written;
  // The loop runs until the child's output ends. The kind and the counter are read after each
  // line, because the next one replaces them.
  while (cd.readLine(10) != nullptr) {
    kinds.push_back(cd.lineKind());
    written.push_back(cd.mbWritten());
  }
  EXPECT_EQ(cd.getResult(), 0);
  // Four entries for four lines: the pair of carriage return and line feed must not yield an empty
  // line in between. 2 is the value of kProgress, and 0 that of kOther.
  EXPECT_EQ(kinds, (std::vector<int32_t>{0, 2, 2, 0}));
  EXPECT_EQ(written, (std::vector<int64_t>{0, 1, 2, 2}));
  EXPECT_TRUE(cd.fixatingSeen());
  EXPECT_EQ(cd.fifo(), 100);
}

}  // namespace
