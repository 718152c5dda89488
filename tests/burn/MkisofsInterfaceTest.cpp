// Tests of the mkisofs message parser on the lines an image run prints.
#include "burn/MkisofsInterface.h"

#include <gtest/gtest.h>

namespace {

TEST(MkisofsInterfaceTest, MessageLines) {
  struct Case {
    const char* line;
    MkisofsInterface::LineKind kind;
    double number;
  } cases[] = {
      {"Total extents scheduled to be written = 1234", MkisofsInterface::kTotalExtents, 1234},
      {"1234 extents written (2 MB)", MkisofsInterface::kExtentsWritten, 1234},
      {" 45.67% done, estimate finish Sun Dec 20 21:50:00 2026", MkisofsInterface::kPercent, 45.67},
      {"10240 kilobytes", MkisofsInterface::kKilobytes, 10240},
      {"Total translation table size: 0", MkisofsInterface::kOther, 0},
      {"I: -input-charset not specified, using utf-8", MkisofsInterface::kOther, 0},
      {"12x", MkisofsInterface::kNumber, 12},
  };
  for (const Case& c : cases) {
    double number = 0;
    EXPECT_EQ(MkisofsInterface::parseLine(c.line, &number), c.kind) << c.line;
    EXPECT_NEAR(number, c.number, 0.001) << c.line;
  }
}

TEST(MkisofsInterfaceTest, VersionLine) {
  std::string version;
  EXPECT_TRUE(MkisofsInterface::isRcNotice("Warning: no .mkisofsrc"));
  EXPECT_TRUE(MkisofsInterface::parseVersionLine("mkisofs 2.01 is not what you see here.", &version));
  EXPECT_EQ(version, "mkisofs 2.01");
  EXPECT_FALSE(MkisofsInterface::parseVersionLine("mkisofs", &version));
}

}  // namespace
