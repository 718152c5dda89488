// Tests of cdrecord's write and blank arguments and of the progress figures of both runs.
#include "burn/CdrecordArgs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;
using CdrecordArgs::WriteInput;

// Sets the options that can stand together at once; comparing whole vectors pins the order of the
// arguments as well as their text: configured ones, then overburn, driver and test options, then
// speed, -v and the input.
TEST(CdrecordArgsTest, WriteArguments) {
  WriteInput everything;
  // The leading blank, the tab and the trailing blank check that the string is split at white
  // space and leaves no empty arguments.
  everything.configuredArgs = " -eject\tfs=8m ";
  everything.overburnArgs = "-overburn";
  everything.burnFree = true;
  everything.dummy = true;
  everything.gracetime = 2;
  everything.multi = true;
  everything.speed = 24;
  everything.dataSession = true;
  everything.imageFile = "/spool/image-0";
  EXPECT_EQ(CdrecordArgs::writeArguments(everything),
            (Args{"-eject", "fs=8m", "-overburn", "driveropts=burnfree", "-dummy", "gracetime=2", "-multi", "speed=24",
                  "-v", "-data", "/spool/image-0"}));

  // A row's function fills in only the fields it names, so the expected list also shows what the
  // defaults of WriteInput leave out.
  struct Case {
    const char* name;
    void (*set)(WriteInput&);
    Args expected;
  } cases[] = {
      {"on the fly, small image padded to 512 sectors",
       [](WriteInput& in) {
         // Speed 0 is raised to 1, as the expected speed=1 shows.
         in.speed = 0;
         // The track's path is missing from the expected list: on the fly the data come through
         // standard input, given as "-".
         in.tracks = {"/s/track001"};
         in.dataSession = in.onTheFly = true;
         // The size goes out as it is, tsize=100s, and the padding fills it up to 512 sectors: 512
         // - 100 = 412.
         in.imageExtents = 100;
       },
       {"speed=1", "-v", "tsize=100s", "-waiti", "padsize=412s", "-data", "-"}},
      {"on the fly, 512 sectors need no padding",
       [](WriteInput& in) {
         in.speed = 8;
         in.dataSession = in.onTheFly = true;
         in.imageExtents = 512;
       },
       {"speed=8", "-v", "tsize=512s", "-waiti", "-data", "-"}},
      {"audio in disc-at-once",
       [](WriteInput& in) {
         in.speed = 4;
         in.tracks = {"/s/track001.wav", "/s/track002.wav"};
         // Both names end in .wav, so DAO takes effect and gives -dao next to -pad.
         in.DAO = true;
       },
       {"speed=4", "-v", "-pad", "-dao", "/s/track001.wav", "/s/track002.wav"}},
      {"audio in track-at-once",
       [](WriteInput& in) {
         in.speed = 4;
         in.tracks = {"/s/a.wav", "/s/b.wav", "/s/c.wav"};
       },
       {"speed=4", "-v", "-pad", "/s/a.wav", "/s/b.wav", "/s/c.wav"}},
      {"other tracks as data",
       [](WriteInput& in) {
         in.speed = 4;
         // One name without .wav makes the whole list data, and -dao is left out although DAO is
         // set.
         in.tracks = {"/s/one.iso", "/s/two.wav"};
         in.DAO = true;
       },
       {"speed=4", "-v", "-data", "/s/one.iso", "/s/two.wav"}},
  };
  for (const Case& c : cases) {
    WriteInput in;
    c.set(in);
    EXPECT_EQ(CdrecordArgs::writeArguments(in), c.expected) << c.name;
  }
}

// The device takes the place of the tracks, and -isosize goes just before it; neither overburnArgs
// nor the track list reaches the command.
TEST(CdrecordArgsTest, CopyArguments) {
  WriteInput in;
  in.configuredArgs = "-eject";
  in.overburnArgs = "-overburn";  // a copy is as long as its master
  in.burnFree = true;
  in.multi = true;
  in.speed = 16;
  in.tracks = {"/s/track001"};
  EXPECT_EQ(CdrecordArgs::copyArguments(in, "/dev/sr0"),
            (Args{"-eject", "driveropts=burnfree", "-multi", "speed=16", "-v", "-isosize", "/dev/sr0"}));
  in.multi = false;  // the disc is closed
  in.dummy = true;
  in.gracetime = 3;
  EXPECT_EQ(CdrecordArgs::copyArguments(in, "/dev/sr0"),
            (Args{"-eject", "driveropts=burnfree", "-dummy", "gracetime=3", "speed=16", "-v", "-isosize", "/dev/sr0"}));
}

TEST(CdrecordArgsTest, BlankArguments) {
  // A grace time of -1 leaves the argument out, while 0 is a value of its own and is printed.
  EXPECT_EQ(CdrecordArgs::blankArguments("fast", -1, 10), (Args{"blank=fast", "speed=10", "-v"}));
  EXPECT_EQ(CdrecordArgs::blankArguments("all", 0, 0), (Args{"blank=all", "gracetime=0", "speed=1", "-v"}));
}

TEST(CdrecordArgsTest, CapacityInKilobytes) {
  MediumInfo m;
  m.totalBlocks = 359849;
  m.currentBlocks = 359849;
  m.remainingBlocks = 359849;
  CdrecordArgs::Capacity k = CdrecordArgs::capacityKilobytes(m, 11250);
  // The expected two kilobytes per block rest on a sector size of 2048, which the test leaves at
  // its default.
  EXPECT_EQ(k.total, 719698);
  EXPECT_EQ(k.current, 719698);
  // The lead comes off the remaining blocks alone; total and current stay whole.
  EXPECT_EQ(k.remaining, (359849 - 11250) * 2);
  m.remainingBlocks = 6000;  // less than the lead a later session needs
  EXPECT_EQ(CdrecordArgs::capacityKilobytes(m, 6750).remaining, 0);
  m.sectorSize = 2352;
  m.totalBlocks = 3000000000LL;  // past 32 bits
  // The product must be formed in 64 bits before the division: 3000000000 * 2352 / 1024 =
  // 6890625000 is itself too large for 32 bits.
  EXPECT_EQ(CdrecordArgs::capacityKilobytes(m, 6750).total, 3000000000LL * 2352 / 1024);
}

TEST(CdrecordArgsTest, Percents) {
  EXPECT_EQ(CdrecordArgs::writePercent(5, 10), 50);
  // Nothing to write counts as done, which also keeps the zero total out of the division.
  EXPECT_EQ(CdrecordArgs::writePercent(0, 0), 100);

  // One silent second is one tick: with 120 s expected, 0 1 2 3 4 5 ... 100 and no further.
  struct Tick {
    // The percentage is rounded down, 2 * 100 / 120 = 1, and stops at 100. An estimate of 0 or
    // less still gives a figure: 24 ticks give 10, as an estimate of 240 would.
    int32_t ticks, estimate, percent;
  } ticks[] = {{1, 120, 0},   {2, 120, 1},   {6, 120, 5},  {119, 120, 99}, {120, 120, 100},
               {600, 120, 100}, {24, 0, 10},   {24, -5, 10}, {1, 1, 100}};
  for (const Tick& t : ticks) {
    EXPECT_EQ(CdrecordArgs::fixatingPercent(t.ticks, t.estimate), t.percent) << t.ticks << "/" << t.estimate;
  }

  // The expected values repeat the integer steps in order, since each division drops its
  // remainder: 240 / 4 + 9 = 69, and 69 * 12 / 10 = 82. For "all" with unknown blocks, 4800 is
  // used without the speed or the 9.
  struct Blank {
    const char* type;
    int64_t totalBlocks;
    int32_t speed, estimate;
  } blanks[] = {
      {"fast", 359849, 4, (240 / 4 + 9) * 12 / 10},
      {"fast", 0, 0, (240 + 9) * 12 / 10},  // speed 0 counts as 1
      {"all", 359849, 10, (359849 / 75 / 10 + 9) * 12 / 10},
      {"all", 0, 10, 4800 * 12 / 10},
      {"session", 359849, 0, (359849 / 75 + 9) * 12 / 10},
  };
  for (const Blank& b : blanks) {
    EXPECT_EQ(CdrecordArgs::blankEstimate(b.type, b.totalBlocks, b.speed), b.estimate) << b.type << " " << b.speed;
  }
  EXPECT_DOUBLE_EQ(CdrecordArgs::blankPercent(41, 82), 50.0);
  // An overdue blanking is held at 99, so 100 is not shown while the tool still runs; without an
  // estimate the figure is 0, unlike writePercent(0, 0).
  EXPECT_DOUBLE_EQ(CdrecordArgs::blankPercent(500, 82), 99.0);
  EXPECT_DOUBLE_EQ(CdrecordArgs::blankPercent(0, 0), 0.0);
}

}  // namespace
