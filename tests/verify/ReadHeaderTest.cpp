// What TRVverify reads off a disc for the server: the preparer text of the
// write-protection check, and where mkisofs reads a simulated disc's previous session.
#include "VerifyFixture.h"

namespace {

class ReadHeaderTest : public VerifyFixture {};

TEST_F(ReadHeaderTest, PrintsThePreparerOfTheSessionAtTheGivenBlock) {
  addDrive("w1");
  ASSERT_EQ(simctl({"insert", "w1", "CD-R"}).status, 0);
  std::string first = makeTree("one", {{"a.txt", "first"}});
  std::string second = makeTree("two", {{"b.txt", "second"}});
  std::string image1 = mkisofs(first, {"-joliet", "-rational-rock"}, work + "/one.iso", {"-p", "Key: A, TRVserver Pro 2.6.4c"});
  int64_t start1 = writeSession("w1", image1);
  std::unique_ptr<SimDrive> drive = SimDrive::load(driveDir("w1"));
  int64_t next = drive->nextWritable();
  std::string image2 = mkisofs(second, {"-rational-rock"}, work + "/two.iso",
                               {"-p", "Key: B, TRVserver Pro 2.6.4c", "-C", std::to_string(start1) + "," + std::to_string(next),
                                "-M", drive->mediumPath()});
  int64_t start2 = writeSession("w1", image2);

  struct Case {
    std::string block;
    std::string expected;
  } cases[] = {
      {std::to_string(start2), "preparer ID = Key: B, TRVserver Pro 2.6.4c\n"},
      {std::to_string(start1), "preparer ID = Key: A, TRVserver Pro 2.6.4c\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& device : {std::string("/dev/scd0"), std::string("/dev/sr0"), drive->mediumPath()}) {
      SCOPED_TRACE(c.block + " " + device);
      ProgramResult r = dummy({"-readISOHeader", c.block, device});
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(r.output, c.expected);
    }
  }
  // The real tool reads a file holding the disc's blocks the same way.
  ProgramResult real = run("TRVverify", {"-readISOHeader", std::to_string(start2), drive->mediumPath()});
  EXPECT_EQ(real.status, 0) << real.output;
  EXPECT_EQ(real.output, cases[0].expected);
}

// The server refuses a disc whose header it cannot read, so every failure must
// end non-zero and without a preparer line.
TEST_F(ReadHeaderTest, FailsClearlyWhenThereIsNoHeaderToRead) {
  addDrive("w1");
  addDrive("w2");
  ASSERT_EQ(simctl({"insert", "w1", "CD-R", "written", "preparer=Key: A, x"}).status, 0);
  ASSERT_EQ(simctl({"insert", "w2", "CD-R"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-readISOHeader", "0", "/dev/scd1"}, "the disc in /dev/scd1 is blank"},
      {{"-readISOHeader", "5", "/dev/scd0"}, "no ISO 9660 volume in the session at block 5 of /dev/scd0"},
      {{"-readISOHeader", "900000", "/dev/scd0"}, "cannot read block 900016 of /dev/scd0"},
      {{"-readISOHeader", "0", "/dev/scd7"}, "no simulated drive /dev/scd7"},
      {{"-readISOHeader", "-1", "/dev/scd0"}, "usage"},
      {{"-readISOHeader", "1x", "/dev/scd0"}, "usage"},
      {{"-readISOHeader", "0"}, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramResult r = dummy(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("preparer ID"), std::string::npos) << r.output;
  }
  ASSERT_EQ(simctl({"open", "w1"}).status, 0);
  ProgramResult r = dummy({"-readISOHeader", "0", "/dev/scd0"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("no disc in /dev/scd0"), std::string::npos) << r.output;
}

// mkisofs imports a simulated disc's previous session from the file the dummy
// names, whatever form of the drive's name the writer table holds.
TEST_F(ReadHeaderTest, NamesTheFileThatReadsLikeASimulatedDisc) {
  addDrive("w1");
  addDrive("w2");
  std::string medium = SimDrive::load(driveDir("w2"))->mediumPath();
  for (const std::string& device : {std::string("/dev/scd1"), std::string("/dev/sr1"), driveDir("w2")}) {
    SCOPED_TRACE(device);
    ProgramResult r = dummy({"-imagePath", device});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "image path = " + medium + "\n");
  }
  for (const std::string& device : {std::string("/dev/scd7"), work}) {
    SCOPED_TRACE(device);
    ProgramResult r = dummy({"-imagePath", device});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output.find("image path"), std::string::npos) << r.output;
  }
}

}  // namespace
