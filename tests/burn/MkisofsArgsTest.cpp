// Tests of the mkisofs argument builder, and of the builder and the message parser
// against Debian's real mkisofs (genisoimage).
#include "burn/MkisofsArgs.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "burn/MkisofsInterface.h"
#include "proc/Process.h"
#include "support/ToolSandbox.h"

namespace {

using Args = std::vector<std::string>;

// 2026-12-21 09:05:03 UTC
constexpr time_t kConnectTime = 1797843903;

// The header texts and the default volume id print the connect time as local time, so the fixture
// pins the zone to UTC; in another zone the expected "20261221 09:05:03" would not match.
class MkisofsArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    // The value is copied because the pointer from getenv() may no longer hold it after setenv().
    // hadTz_ is kept apart from it, since an empty TZ and an unset one mean different zones.
    if (tz != nullptr) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // The environment belongs to the whole test process, so the old zone is put back for the tests
  // that follow; tzset() makes the C library notice the change.
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", savedTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // A later session of a multisession CD-R, image file run.
  static MkisofsArgs::Input secondSession() {
    MkisofsArgs::Input in;
    // The tab and the outer blanks check that the configured text is split into words without
    // empty ones.
    in.configuredArgs = "  -input-charset\tutf-8  ";
    in.imageOnTheFly = false;
    in.imageFile = "/spool/image-0";
    in.volumeId = "holiday";
    in.preparer = MkisofsArgs::preparer("alice");
    in.connectTime = kConnectTime;
    in.user = "alice";
    in.organization = "Example Org";
    in.sessionStart = 0;
    // Together with sessionStart this becomes the "0,11702" after "-C"; previousSession is passed
    // on as it stands after "-M".
    in.nextWritableAddress = 11702;
    in.previousSession = "0,1,0";
    return in;
  }

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

// Index of `word` in `args`, -1 when absent.
int indexOf(const Args& args, const std::string& word) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == word) return static_cast<int>(i);
  }
  // Callers that look at the following word must rule out -1 first, as -1 + 1 would silently point
  // at the first argument.
  return -1;
}

// The whole list is compared, so the order is fixed along with the content. The configured words
// come before the builder's own options, and the directories come last, with "." meaning the
// directory the tool is started in.
TEST_F(MkisofsArgsTest, FullOrder) {
  MkisofsArgs::Input in = secondSession();
  in.bootImage = "boot/floppy.img";
  in.bootImageSize = 1474560;
  in.hfs = true;
  in.defaultFilesDir = "/srv/default";
  in.inputCharset = "iso8859-1";  // what the server stored the names in wins over the configured words
  EXPECT_EQ(MkisofsArgs::build(in),
            (Args{"-input-charset", "utf-8", "-input-charset", "iso8859-1", "-eltorito-boot", "boot/floppy.img", "-hfs", "-joliet", "-follow-links",
                  "-full-iso9660-filenames", "-rational-rock", "-verbose", "-gui", "-o", "/spool/image-0", "-volid",
                  "holiday", "-p", "Key: alice, TRVserver Pro 2.6.4c", "-P",
                  "20261221 09:05:03, User: alice, Org: Example Org", "-C", "0,11702", "-M", "0,1,0", "/srv/default",
                  "."}));

  // The size run: "-print-size" first; on the fly there is no image file.
  in = secondSession();
  in.printSize = true;
  in.imageOnTheFly = true;
  in.joliet = false;
  in.rockRidge = false;
  // Without a next writable address both "-C" and "-M" go, although previousSession is still set.
  in.nextWritableAddress = -1;
  EXPECT_EQ(MkisofsArgs::build(in),
            (Args{"-print-size", "-input-charset", "utf-8", "-follow-links", "-full-iso9660-filenames", "-verbose",
                  "-gui", "-volid", "holiday", "-p", "Key: alice, TRVserver Pro 2.6.4c", "-P",
                  "20261221 09:05:03, User: alice, Org: Example Org", "."}));

  in = secondSession();
  in.requestedMedium = "DVD+R";  // growisofs writes the image itself
  EXPECT_EQ(indexOf(MkisofsArgs::build(in), "-o"), -1);
}

// Floppy emulation needs an exact floppy size of 1200, 1440 or 2880 KiB, and takes no extra
// option. Any other size below 10 MiB gets "-no-emul-boot", and from 10485760 bytes on
// "-hard-disk-boot"; the pair 10485759 and 10485760 pins that limit.
TEST_F(MkisofsArgsTest, BootImageEmulation) {
  struct Case {
    int64_t size;
    const char* option;  // "" for none
  } cases[] = {
      {1228800, ""},          {1474560, ""},          {2949120, ""},
      {2097152, "-no-emul-boot"}, {0, "-no-emul-boot"},   {10485759, "-no-emul-boot"},
      {10485760, "-hard-disk-boot"}, {20971520, "-hard-disk-boot"},
  };
  for (const Case& c : cases) {
    MkisofsArgs::Input in = secondSession();
    in.bootImage = "-boot.img";  // taken as the argument of -eltorito-boot
    in.bootImageSize = c.size;
    Args args = MkisofsArgs::build(in);
    int at = indexOf(args, "-eltorito-boot");
    ASSERT_GE(at, 0);
    EXPECT_EQ(args[at + 1], "-boot.img");
    // With no emulation option expected, the word after the image name has to be "-joliet", the
    // next option in the fixed order.
    std::string next = *c.option != '\0' ? c.option : "-joliet";
    EXPECT_EQ(args[at + 2], next) << c.size;
  }
  EXPECT_EQ(indexOf(MkisofsArgs::build(secondSession()), "-eltorito-boot"), -1);

  ToolSandbox sandbox;
  sandbox.file("session/boot/disk.img", std::string(3000, 'b'));
  // The trailing slashes have to go before the lookup, since a regular file is not found under a
  // path that ends in a slash. A directory or a missing file counts as size 0.
  EXPECT_EQ(MkisofsArgs::bootImageSize(sandbox.dir + "/session", "boot/disk.img//"), 3000);
  EXPECT_EQ(MkisofsArgs::bootImageSize(sandbox.dir + "/session", "boot"), 0);
  EXPECT_EQ(MkisofsArgs::bootImageSize(sandbox.dir + "/session", "missing.img"), 0);
  EXPECT_EQ(MkisofsArgs::existingPath(sandbox.dir + "/session/boot///"), sandbox.dir + "/session/boot");
  EXPECT_EQ(MkisofsArgs::existingPath(sandbox.dir + "/nothing"), "");
  EXPECT_EQ(MkisofsArgs::existingPath(""), "");
}

// The id is limited to 32 bytes, not characters. A colon is replaced only for HFS, and a "-" only
// in first place, where it could be taken for an option: "--" becomes "_-". An empty id falls back
// to the connect time, to which the colon rule applies too.
TEST_F(MkisofsArgsTest, VolumeId) {
  struct Case {
    const char* id;
    bool hfs;
    const char* expected;
  } cases[] = {
      {"0123456789012345678901234567890123456789", false, "01234567890123456789012345678901"},
      {"Mac:Disc", true, "Mac_Disc"},
      {"Mac:Disc", false, "Mac:Disc"},
      {"-volid", false, "_volid"},
      {"--", true, "_-"},
      // "ä" takes bytes 32 and 33: it goes as a whole.
      {"0123456789012345678901234567890\xc3\xa4", false, "0123456789012345678901234567890"},
      {"012345678901234567890123456789\xc3\xa4x", false, "012345678901234567890123456789\xc3\xa4"},
      {"", false, "2026-12-21 09:05"},
      {"", true, "2026-12-21 09_05"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MkisofsArgs::volumeId(c.id, kConnectTime, c.hfs), c.expected) << c.id;
  }
}

// "-C" needs a CD type and an address above 0, so 0 and -1 both leave it out. "-M" needs the same
// and also that neither blankTOC nor hideContents is set, so the new session can be placed behind
// the old one without taking over its contents.
TEST_F(MkisofsArgsTest, PreviousSession) {
  struct Case {
    const char* mediumType;
    int64_t next;
    bool blankTOC, hideContents;
    bool c, m;
  } cases[] = {
      {"CD-R", 11702, false, false, true, true},  {"CD-RW", 11702, false, false, true, true},
      {"CD-R", 11702, true, false, true, false},  {"CD-R", 11702, false, true, true, false},
      {"CD-R", 0, false, false, false, false},    {"CD-R", -1, false, false, false, false},
      {"DVD+R", 11702, false, false, false, false},
  };
  for (const Case& c : cases) {
    MkisofsArgs::Input in = secondSession();
    in.mediumType = c.mediumType;
    in.nextWritableAddress = c.next;
    in.blankTOC = c.blankTOC;
    in.hideContents = c.hideContents;
    Args args = MkisofsArgs::build(in);
    SCOPED_TRACE(std::string(c.mediumType) + " " + std::to_string(c.next));
    int at = indexOf(args, "-C");
    EXPECT_EQ(at >= 0, c.c);
    // The guard keeps an absent option from being compared with the first argument.
    if (at >= 0) {
      EXPECT_EQ(args[at + 1], "0,11702");
    }
    at = indexOf(args, "-M");
    EXPECT_EQ(at >= 0, c.m);
    if (at >= 0) {
      EXPECT_EQ(args[at + 1], "0,1,0");
    }
  }
}

// ISO 9660 gives the preparer and publisher fields 128 characters each, and longer texts are cut
// at the end. With a user name of 150 letters the cut falls inside the name and the organization
// is lost.
TEST_F(MkisofsArgsTest, HeaderTexts) {
  EXPECT_EQ(MkisofsArgs::preparer(""), "TRVserver Pro 2.6.4c");
  EXPECT_EQ(MkisofsArgs::preparer("k1"), "Key: k1, TRVserver Pro 2.6.4c");
  EXPECT_EQ(MkisofsArgs::preparer(std::string(200, 'k')).size(), 128u);
  std::string publisher = MkisofsArgs::publisher(kConnectTime, std::string(150, 'u'), "Org");
  EXPECT_EQ(publisher.size(), 128u);
  EXPECT_EQ(publisher.substr(0, 27), "20261221 09:05:03, User: uu");
  MkisofsArgs::Input in = secondSession();
  // This preparer bypasses preparer(), so build() has to apply the limit itself.
  in.preparer = std::string(130, 'p');
  Args args = MkisofsArgs::build(in);
  EXPECT_EQ(args[indexOf(args, "-p") + 1], std::string(128, 'p'));
}

// Runs `p` to its end and returns the lines read, each also fed to the message parser.
struct ToolRun {
  // Entry i of messages is the parsed form of entry i of lines; the raw lines serve as the failure
  // output.
  std::vector<std::string> lines;
  std::vector<MkisofsInterface::Message> messages;
  int result = -1;
};
ToolRun runToEnd(Process& p) {
  ToolRun run;
  while (const char* line = p.readLine(60)) {
    run.lines.emplace_back(line);
    run.messages.push_back(MkisofsInterface::readMessage(line));
  }
  // The result is asked for only after the output has been read to its end, so the tool cannot
  // block on a full pipe while it is being waited for.
  run.result = p.getResult();
  return run;
}

// The exit status is dropped and standard error is not captured, so a command that fails shows up
// only as missing text.
std::string commandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// The same input drives a size run and then an image run, and three counts must agree: the one
// printed alone, the one in the scheduled message and the one written to the file.
TEST_F(MkisofsArgsTest, RealMkisofsTakesTheArgumentsAndPrintsTheParsedForms) {
  const char* mkisofs = "/usr/bin/genisoimage";
  if (::access(mkisofs, X_OK) != 0) GTEST_SKIP() << "genisoimage is not installed";
  ToolSandbox sandbox;
  std::string session = sandbox.dir + "/session";
  // The leading "-" shows that the real tool takes the name as the argument of "-eltorito-boot";
  // the 1440 KiB size selects floppy emulation.
  sandbox.file("session/-boot.img", std::string(1474560, '\0'));
  sandbox.file("session/data/a.txt", "hello\n");
  // The 3 MiB fill 1536 extents of 2048 bytes, which backs the lower bound of 1500 below and makes
  // the image run long enough to print progress.
  std::string big(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 >> 3);
  sandbox.file("session/data/big.bin", big);

  MkisofsArgs::Input in;  // HFS takes no "-input-charset"
  in.bootImage = "-boot.img";
  in.bootImageSize = MkisofsArgs::bootImageSize(session, in.bootImage);
  in.hfs = true;
  // After the "-" and the ":" are replaced this id is exactly 32 bytes long, the three umlauts
  // counting two each.
  in.volumeId = "-Vol:ume \xc3\xa4\xc3\xb6\xc3\xbc 0123456789012345";
  in.preparer = MkisofsArgs::preparer("alice");
  in.connectTime = kConnectTime;
  in.user = "alice";
  in.organization = "Org";

  // The size run on the fly: the count comes alone on standard output, the text on
  // standard error.
  in.printSize = true;
  Process size(mkisofs);
  MkisofsArgs::addTo(size, in);
  size.start(session.c_str(), true);
  ToolRun sizeRun = runToEnd(size);
  ASSERT_EQ(sizeRun.result, 0) << ::testing::PrintToString(sizeRun.lines);
  int64_t scheduled = -1;
  for (const MkisofsInterface::Message& m : sizeRun.messages) {
    if (m.kind == MkisofsInterface::kTotalExtents) scheduled = m.extents;
  }
  char out[64] = {};
  ssize_t n = ::read(size.getOutFd(), out, sizeof out - 1);
  ASSERT_GT(n, 0);
  std::string outLine(out, static_cast<size_t>(n));
  // If the text were all newlines, find_last_not_of() would give npos, and npos + 1 wraps to 0, so
  // the line would become empty.
  outLine.erase(outLine.find_last_not_of('\n') + 1);
  int64_t printed = -1;
  EXPECT_TRUE(MkisofsInterface::parsePrintSize(outLine.c_str(), &printed)) << outLine;
  EXPECT_GT(scheduled, 1500);
  EXPECT_EQ(printed, scheduled);

  // The image run, messages mixed into one stream.
  in.printSize = false;
  in.imageOnTheFly = false;
  in.imageFile = sandbox.dir + "/image.iso";
  Process image(mkisofs);
  MkisofsArgs::addTo(image, in);
  image.start(session.c_str(), false);
  ToolRun imageRun = runToEnd(image);
  ASSERT_EQ(imageRun.result, 0) << ::testing::PrintToString(imageRun.lines);
  int percents = 0;
  // Starting at -1 lets a first message of 0 percent pass the strictly rising check.
  int32_t lastPercent = -1;
  int64_t writtenKilobytes = -1;
  for (const MkisofsInterface::Message& m : imageRun.messages) {
    if (m.kind == MkisofsInterface::kPercent) {
      ++percents;
      EXPECT_GT(m.wholePercent, lastPercent);
      EXPECT_LT(m.wholePercent, 100);
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(MkisofsInterface::hintText(m).rfind("percentDone ", 0), 0u);
      lastPercent = m.wholePercent;
    }
    if (m.kind == MkisofsInterface::kExtentsWritten) writtenKilobytes = m.kilobytes;
  }
  EXPECT_GE(percents, 1);
  struct stat st;
  ASSERT_EQ(::stat(in.imageFile.c_str(), &st), 0);
  EXPECT_EQ(writtenKilobytes, st.st_size / 1024);
  // An extent is 2048 bytes, so the kilobytes are twice the scheduled extents.
  EXPECT_EQ(writtenKilobytes, scheduled * 2);

  // The header is read back from the finished image, which shows what the tool stored and not just
  // what it was given.
  std::string header = commandOutput("isoinfo -d -i '" + in.imageFile + "'");
  EXPECT_NE(header.find("Volume id: _Vol_ume \xc3\xa4\xc3\xb6\xc3\xbc 0123456789"), std::string::npos) << header;
  EXPECT_NE(header.find("Data preparer id: Key: alice, TRVserver Pro 2.6.4c"), std::string::npos) << header;
  EXPECT_NE(header.find("Eltorito defaultboot header"), std::string::npos) << header;
}

}  // namespace
