// Tests of the readers of growisofs, dvd+rw-format, dvd+rw-mediainfo and cdrdao output,
// on lines in the forms Debian's tools print.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "burn/Cdrdao.h"
#include "burn/DvdMediaInfo.h"
#include "burn/GrowisofsOutput.h"
#include "support/ThrownMessage.h"

namespace {

using Hints = std::vector<std::string>;
// Full capacity in blocks of 2048 bytes. The tests derive the remaining space from it by
// subtraction, so they hold whatever its value is.
constexpr int64_t kDvd = GrowisofsOutput::kDvdBlocks;

// A fatal line makes parseLine throw. The failed open is reworded to name just the device, while
// the other fatal lines come through whole. The smiley alone does not decide: some lines starting
// with ":-(" let the run go on.
TEST(GrowisofsOutputTest, LinesThatEndTheRun) {
  struct Case {
    const char* line;
    const char* message;  // "" when the run goes on
  } cases[] = {
      {":-( unable to open64(\"/dev/sr1\",O_RDONLY): No medium found", "unable to open /dev/sr1"},
      {":-( /dev/sr1: media is not blank, aborting...", ":-( /dev/sr1: media is not blank, aborting..."},
      {":-[ SENSE KEY=3h/ASC=0Ch/ASCQ=00h]", ":-[ SENSE KEY=3h/ASC=0Ch/ASCQ=00h]"},
      {":-[ LBA=1a2bh: WRITE failed with SENSE KEY=3h/ASC=0Ch/ASCQ=00h]: Input/output error",
       ":-[ LBA=1a2bh: WRITE failed with SENSE KEY=3h/ASC=0Ch/ASCQ=00h]: Input/output error"},
      {":-[ WRITE@LBA=1a2bh failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error",
       ":-[ WRITE@LBA=1a2bh failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error"},
      {":-[ SYNCHRONIZE CACHE failed with SK=5h/ASC=2Ch/ACQ=00h]: Input/output error",
       ":-[ SYNCHRONIZE CACHE failed with SK=5h/ASC=2Ch/ACQ=00h]: Input/output error"},
      {":-( /dev/sr1: media is blank, you most likely want to use -Z option",
       ":-( /dev/sr1: media is blank, you most likely want to use -Z option"},
      // Reported by the result alone.
      {":-( write failed: Input/output error", ""},
      {":-( /dev/sr1: 2000 blocks are free, 4000 to be written!", ""},
      {"growisofs: no mkisofs options specified, aborting...", ""},
  };
  for (const Case& c : cases) {
    MediumInfo m;
    // A new reader for each line keeps one case's state out of the next.
    GrowisofsOutput out("/dev/sr1", &m);
    EXPECT_EQ(thrownMessage([&] { out.parseLine(c.line); }), c.message) << c.line;
  }
  EXPECT_FALSE(GrowisofsOutput::failed(0));
  // A nonzero result counts as failure whatever its size, including 128 + 5, the shell's form for
  // death by signal 5.
  for (int result : {1, 5, 28, 128 + 5, 255}) EXPECT_TRUE(GrowisofsOutput::failed(result)) << result;
}

TEST(GrowisofsOutputTest, AddedSession) {
  MediumInfo m;
  GrowisofsOutput::setDvdCapacity(&m);
  GrowisofsOutput out("/dev/sr1", &m);
  // The session starts at block 23456, the second number of the first -C pair. The later "-C 9,9"
  // in the same command line must not replace it.
  const int64_t current = kDvd - 23456;
  struct Step {
    const char* line;
    Hints hints;
    // -1 means the line carries no percentage for the writer.
    int32_t writerPercent;
    // 0 means the remaining space is not checked at this step.
    int64_t remaining;
  } steps[] = {
      {"Executing 'genisoimage -C 0,23456 -M /dev/sr1 -joliet -volid x -C 9,9 . | builtin_dd of=/dev/sr1 "
       "obs=32k seek=1466'",
       {}, -1, 0},
      // The first percentage becomes 0, the rest is stretched to 100.
      {" 10.00% done, estimate finish Mon Dec 21 01:30:00 2026", {"percentDone 0.000000"}, 0, 0},
      {" 55.00% done, estimate finish Mon Dec 21 01:30:10 2026", {"percentDone 50.000000"}, 50, 0},
      {"  1048576/4194304 (25.0%) @3.9x, remaining 0:10 RBU 100.0% UBU  68.5%", {"percentDone 25.000000"}, 25,
       current - 2048},
      {"Total extents scheduled to be written = 4096", {}, -1, current - 2048},
      {"4096 extents written (8 MB)", {"percentDone 100", "KByte 8192"}, -1, current - 4096},
  };
  // The steps share one reader and one medium, so their order matters. The Executing line marks an
  // added session, and the 10% that follows becomes the zero point: 55% then gives (55 - 10) /
  // (100 - 10) = 50%. The byte counter's 25% is not stretched. Its total, 4194304 / 2048 = 2048
  // blocks, is what comes off the remaining space, not the bytes written so far.
  for (const Step& s : steps) {
    GrowisofsOutput::Event e = out.parseLine(s.line);
    EXPECT_EQ(e.hints, s.hints) << s.line;
    EXPECT_EQ(e.writerPercent, s.writerPercent) << s.line;
    if (s.remaining != 0) {
      EXPECT_EQ(m.remainingBlocks, s.remaining) << s.line;
    }
  }
  // Remaining space is worked out afresh from this figure, which itself stays put. That is why
  // 4096 extents leave current - 4096 and not 2048 blocks less than that.
  EXPECT_EQ(m.currentBlocks, current);
  EXPECT_EQ(m.imageKilobytes, 8192);
  // 23456 blocks of 2 KB are 45.8 MB, cut to 45.
  EXPECT_EQ(out.parseLine("Executing 'genisoimage -C 0,23456 -M /dev/sr1 .'").mbInUse, 45);
  // The hint gives total, current and remaining space in kilobytes, hence twice the block counts.
  EXPECT_EQ(GrowisofsOutput::capacityHint(m),
            "capacity " + std::to_string(kDvd * 2) + " " + std::to_string(current * 2) + " " +
                std::to_string((current - 4096) * 2));
}

TEST(GrowisofsOutputTest, NewDiscAndLeadOut) {
  MediumInfo m;
  GrowisofsOutput::setDvdCapacity(&m);
  GrowisofsOutput out("/dev/sr1", &m);
  // No Executing line came before, so this reader has no added session to stretch the percentage
  // for. The writer's figure drops the fraction.
  GrowisofsOutput::Event e = out.parseLine(" 45.67% done, estimate finish Mon Dec 21 01:30:00 2026");
  EXPECT_EQ(e.hints, (Hints{"percentDone 45.670000"}));  // no added session: passed on unchanged
  EXPECT_EQ(e.writerPercent, 45);
  e = out.parseLine("  4194304/4194304 (100.0%) @3.9x, remaining 0:00 RBU 100.0% UBU  68.5%");
  EXPECT_EQ(e.writerPercent, 100);
  // With no earlier session the 2048 blocks of the image come off the full capacity.
  EXPECT_EQ(m.remainingBlocks, kDvd - 2048);
  // A total below one kilobyte gives a percent, not a division by zero.
  EXPECT_EQ(out.parseLine("300/600 (50.0%)").hints, (Hints{"percentDone 50.000000"}));
  // A zero total has no percentage to give, so the result is the same -1 as for a line without
  // progress.
  EXPECT_EQ(out.parseLine("0/0").writerPercent, -1);

  EXPECT_EQ(out.silenceLimit(), GrowisofsOutput::kDataSilence);
  // The end of the data and the cache flush still belong to writing. Only the lead-out line below
  // switches the state, resets the writer's percentage to 0 and changes the silence limit.
  EXPECT_FALSE(out.parseLine("builtin_dd: 2048*2KB out @ average 3.9x1385KBps").fixating);
  EXPECT_FALSE(out.parseLine("/dev/sr1: flushing cache").fixating);
  e = out.parseLine("/dev/sr1: writing lead-out");
  EXPECT_TRUE(e.fixating);
  EXPECT_EQ(e.writerPercent, 0);
  EXPECT_EQ(e.hints, (Hints{"fixating"}));
  EXPECT_EQ(out.silenceLimit(), GrowisofsOutput::kLeadOutSilence);
  EXPECT_TRUE(out.parseLine("/dev/sr1: reloading tray").trayReloaded);

  // The first reader is already in the lead-out, so a fresh one is needed to show that closing a
  // session enters that state by itself.
  GrowisofsOutput closing("/dev/sr1", &m);
  EXPECT_TRUE(closing.parseLine("/dev/sr1: closing session").fixating);
  EXPECT_TRUE(closing.inLeadOut());
}

TEST(GrowisofsOutputTest, BlankAndFormatLines) {
  MediumInfo m;
  GrowisofsOutput::setDvdCapacity(&m);
  GrowisofsOutput out("/dev/sr1", &m);
  // The same kind of counter line given to parseLine would set the remaining blocks. Here it
  // yields progress only, and the lead-out line below yields no "fixating" hint.
  GrowisofsOutput::Event e = out.parseBlankLine("  1048576/4194304 (25.0%) @3.9x, remaining 0:10 RBU 100.0% UBU 68.5%");
  EXPECT_EQ(e.hints, (Hints{"percentDone 25.000000"}));
  EXPECT_EQ(e.writerPercent, 25);
  EXPECT_EQ(m.remainingBlocks, 0);  // blanking leaves the figures alone
  EXPECT_TRUE(out.parseBlankLine("/dev/sr1: writing lead-out").hints.empty());

  double percent = -1;
  EXPECT_TRUE(GrowisofsOutput::parseFormatLine("* formatting 12.5%", &percent));
  EXPECT_DOUBLE_EQ(percent, 12.5);
  // The 4.7 in a media line is a number but no progress, so the reader must refuse it.
  EXPECT_FALSE(GrowisofsOutput::parseFormatLine("* 4.7GB DVD+RW media detected.", &percent));
  EXPECT_EQ(GrowisofsOutput::wholePercent(99.9), 99);
  // The clamp has to come before the conversion, because turning a double this large into an
  // integer is undefined behaviour.
  EXPECT_EQ(GrowisofsOutput::wholePercent(1e300), 100);
  EXPECT_EQ(GrowisofsOutput::wholePercent(-4), 0);
}

TEST(DvdMediaInfoTest, MountedMediaAndDiscStatus) {
  struct Case {
    const char* line;
    const char* type;  // the medium type afterwards; it starts as "CD-R"
    // -1 means the status is not known. "blank" gives 1, while appendable and complete discs both
    // give 0.
    int32_t blankState;
  } cases[] = {
      {" Mounted Media:         1Ah, DVD+RW", "DVD+RW", -1},
      {" Mounted Media:         1Bh, DVD+R", "DVD+R", -1},
      {" Mounted Media:         2Bh, DVD+R Double Layer", "DVD+R", -1},
      {" Mounted Media:         13h, DVD-RW Restricted Overwrite", "DVD-RW", -1},
      {" Mounted Media:         14h, DVD-RW Sequential", "DVD-RW", -1},
      {" Mounted Media:         11h, DVD-R Sequential", "DVD-R", -1},
      {" Mounted Media:         15h, DVD-R Double Layer", "DVD-R", -1},
      {" Mounted Media:         10h, DVD-ROM", "CD-R", -1},
      {" Mounted Media:         12h, DVD-RAM", "CD-R", -1},
      {" Mounted Media:         41h, BD-R SRM", "CD-R", -1},
      {" Mounted Media:         09h, CD-R", "CD-R", -1},
      {" Mounted Media:         DVD-R", "CD-R", -1},
      {" Disc status:           blank", "CD-R", 1},
      {" Disc status:           appendable", "CD-R", 0},
      {" Disc status:           complete", "CD-R", 0},
      {" Media ID:              RICOHJPN/W11", "CD-R", -1},
  };
  for (const Case& c : cases) {
    // The type is replaced only for recognised recordable DVDs, with layer and mode words dropped:
    // "DVD+R Double Layer" becomes "DVD+R". Other media, and a line without the hex code, leave
    // the starting value.
    MediumInfo m;
    DvdMediaInfo::parseLine(c.line, &m);
    EXPECT_STREQ(m.mediumType.toCString(), c.type) << c.line;
    EXPECT_EQ(m.blankState, c.blankState) << c.line;
  }
}

TEST(CdrdaoTest, CopyLines) {
  struct Case {
    const char* line;
    bool progress;
    int64_t written, total;
    // The first of two buffer figures counts, so "84%  97%" gives 84. Without a figure it is 100.
    int32_t buffer;
    // Set to 1 only when track 1 is a data track; a data track 2 or a data lead-out does not
    // count.
    int32_t dataTrackCopied;
  } cases[] = {
      {" 1      DATA    4      00:00:00(     0)     03:19:47( 14972)", false, 0, 0, 100, 1},
      {" 2      DATA    4      03:21:47( 15122)     01:00:00(  4500)", false, 0, 0, 100, 0},
      {" 1      AUDIO   0      00:00:00(     0)     03:19:47( 14972)", false, 0, 0, 100, 0},
      {"Leadout DATA    4      04:21:47( 19622)", false, 0, 0, 100, 0},
      {"Wrote 12 of 650 MB (Buffers 100%  97%).", true, 12, 650, 100, 0},
      {"Wrote 13 of 650 MB (Buffers  84%  97%).", true, 13, 650, 84, 0},
      {"Wrote 14 of 650 MB (Buffer 91%).", true, 14, 650, 91, 0},
      {"Wrote 15 of 650 MB.", true, 15, 650, 100, 0},
      {"Wrote 29244 blocks. Buffer fill min 100%/max 100%.", false, 0, 0, 100, 0},
  };
  for (const Case& c : cases) {
    MediumInfo m;
    Cdrdao cd("cdrdao", &m);
    cd.parseLine(c.line);
    EXPECT_EQ(cd.progressLine(), c.progress) << c.line;
    EXPECT_EQ(cd.mbWritten(), c.written) << c.line;
    EXPECT_EQ(cd.mbTotal(), c.total) << c.line;
    EXPECT_EQ(cd.buffer(), c.buffer) << c.line;
    EXPECT_EQ(m.dataTrackCopied, c.dataTrackCopied) << c.line;
  }

  // One reader now takes several lines to show what survives: the megabytes stay at 12, while the
  // progress flag and the buffer start over.
  MediumInfo m;
  Cdrdao cd("cdrdao", &m);
  cd.parseLine("Wrote 12 of 650 MB (Buffers 60%  97%).");
  cd.parseLine("Writing track 02 (mode AUDIO/AUDIO)...");
  EXPECT_FALSE(cd.progressLine());
  EXPECT_EQ(cd.buffer(), 100);  // each line starts from the default
  EXPECT_EQ(cd.mbWritten(), 12);
  // Null until an ERROR line arrives; after that the latest one replaces the one before.
  EXPECT_EQ(cd.lastError(), nullptr);
  cd.parseLine("ERROR: Write data failed.");
  cd.parseLine("ERROR: Writing failed.");
  EXPECT_STREQ(cd.lastError(), "ERROR: Writing failed.");
}

}  // namespace
