// Tests of the argument lists of growisofs, dvd+rw-format and cdrdao.
#include "burn/DvdToolArgs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "burn/Cdrdao.h"

namespace {

using Args = std::vector<std::string>;
using DvdToolArgs::WriteInput;

// The expected lists are compared in order, so a moved option fails as well as a missing one. A
// default input appends with -M; the blank, image, blank TOC and format cases start afresh with
// -Z.
TEST(DvdToolArgsTest, GrowisofsWrite) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*set)(WriteInput&);
    Args expected;
  } cases[] = {
      {"a session added to a written disc", [](WriteInput&) {},
       {"-M", "/dev/sr1", "-use-the-force-luke=notray"}},
      {"a blank disc", [](WriteInput& in) { in.discBlank = true; }, {"-Z", "/dev/sr1", "-use-the-force-luke=notray"}},
      {"an image", [](WriteInput& in) { in.imageFile = "/spool/s/track001.iso"; },
       {"-Z", "/dev/sr1=/spool/s/track001.iso", "-use-the-force-luke=notray"}},
      {"blank TOC", [](WriteInput& in) { in.blankTOC = true; },
       {"-Z", "/dev/sr1", "-use-the-force-luke=notray,tty"}},
      {"format, video, laser off, speed",
       [](WriteInput& in) {
         in.format = true;
         in.dvdVideo = true;
         in.dryRun = true;
         in.speed = 4;
       },
       {"-Z", "/dev/sr1", "-use-the-force-luke=notray,tty", "-dvd-video", "-dry-run", "-speed=4"}},
      {"speed 0 is not passed",
       [](WriteInput& in) {
         in.discBlank = true;
         in.speed = 0;
       },
       {"-Z", "/dev/sr1", "-use-the-force-luke=notray"}},
  };
  for (const Case& c : cases) {
    WriteInput in;
    // The device is set before the case's setter runs, so a case lists just the fields it changes.
    in.rawDevice = "/dev/sr1";
    c.set(in);
    EXPECT_EQ(DvdToolArgs::growisofsWrite(in), c.expected) << c.name;
  }
}

TEST(DvdToolArgsTest, BlankAndFormat) {
  // "all" burns /dev/zero over the disc and leaves the given path out, while "fast" writes that
  // path as a small new session. Speed 0 adds no option.
  EXPECT_EQ(DvdToolArgs::growisofsBlank("/dev/sr1", "all", "/home/blank", false, 0),
            (Args{"-Z", "/dev/sr1=/dev/zero", "-use-the-force-luke"}));
  EXPECT_EQ(DvdToolArgs::growisofsBlank("/dev/sr1", "fast", "/home/blank", true, 2),
            (Args{"-Z", "/dev/sr1", "/home/blank", "-use-the-force-luke", "-dry-run", "-speed=2"}));
  EXPECT_EQ(DvdToolArgs::dvdFormat("/dev/sr1", false), (Args{"/dev/sr1"}));
  EXPECT_EQ(DvdToolArgs::dvdFormat("/dev/sr1", true), (Args{"-force", "/dev/sr1"}));
}

TEST(DvdToolArgsTest, CdrdaoCopy) {
  // The extra options are split at blanks, and the outer blanks must not become empty arguments.
  EXPECT_EQ(Cdrdao::copyArguments(" --buffers 64 ", false, 8, "0,2,0", "0,1,0"),
            (Args{"copy", "-n", "--on-the-fly", "--buffers", "64", "--speed", "8", "-v", "2", "--source-device",
                  "0,2,0", "--device", "0,1,0"}));
  // Unlike growisofs, cdrdao gets a speed even for 0, raised to 1.
  EXPECT_EQ(Cdrdao::copyArguments("", true, 0, "0,2,0", "0,1,0"),
            (Args{"copy", "-n", "--on-the-fly", "--simulate", "--speed", "1", "-v", "2", "--source-device", "0,2,0",
                  "--device", "0,1,0"}));
}

}  // namespace
