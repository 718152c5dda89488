// Tests of the mkisofs message parser on the lines an image run prints.
#include "burn/MkisofsInterface.h"

#include <gtest/gtest.h>

namespace {

// Kilobytes are worked out from the leading number and not from the rounded "(3 MB)": 1711 extents
// give 3422. The whole percent is cut, not rounded, and held within 0 to 100, while the hint
// prints the number as read, even "inf" or -3.25. Extents stop at 2^40, so that doubling them
// cannot overflow; the huge count therefore gives 2^41 kilobytes.
TEST(MkisofsInterfaceTest, MessageLines) {
  struct Case {
    const char* line;
    MkisofsInterface::LineKind kind;
    int64_t extents, kilobytes;
    int32_t wholePercent;
    const char* hint;
  } cases[] = {
      {"Total extents scheduled to be written = 1234", MkisofsInterface::kTotalExtents, 1234, 0, 0, ""},
      {"1711 extents written (3 MB)", MkisofsInterface::kExtentsWritten, 1711, 3422, 0, "KByte 3422"},
      {" 45.67% done, estimate finish Sun Dec 20 21:50:00 2026", MkisofsInterface::kPercent, 0, 0, 45,
       "percentDone 45.670000"},
      {" 99.99% done, estimate finish Sun Dec 20 21:50:00 2026", MkisofsInterface::kPercent, 0, 0, 99,
       "percentDone 99.990000"},
      {"1.5e999% done", MkisofsInterface::kPercent, 0, 0, 100, "percentDone inf"},
      {"-3.25% done", MkisofsInterface::kPercent, 0, 0, 0, "percentDone -3.250000"},
      {"10240 kilobytes", MkisofsInterface::kKilobytes, 0, 20480, 0, "KByte 20480"},
      {"Total translation table size: 0", MkisofsInterface::kOther, 0, 0, 0, ""},
      {"Max brk space used 0", MkisofsInterface::kOther, 0, 0, 0, ""},
      {"I: -input-charset not specified, using utf-8", MkisofsInterface::kOther, 0, 0, 0, ""},
      {"12x", MkisofsInterface::kNumber, 12, 0, 0, ""},
      {"99999999999999999999999 extents written", MkisofsInterface::kExtentsWritten, 1LL << 40, 1LL << 41, 0,
       "KByte 2199023255552"},
  };
  for (const Case& c : cases) {
    MkisofsInterface::Message m = MkisofsInterface::readMessage(c.line);
    EXPECT_EQ(m.kind, c.kind) << c.line;
    EXPECT_EQ(m.extents, c.extents) << c.line;
    EXPECT_EQ(m.kilobytes, c.kilobytes) << c.line;
    EXPECT_EQ(m.wholePercent, c.wholePercent) << c.line;
    EXPECT_EQ(MkisofsInterface::hintText(m), c.hint) << c.line;
  }
}

// This form hands back the bare number, so 10240 kilobytes stay 10240 here, where readMessage()
// doubles them. The number is capped at 1e6, because converting an infinite or too large double to
// an integer is undefined; "1.nan" is read as 1.
TEST(MkisofsInterfaceTest, OlderFormKeepsNumbersConvertible) {
  double number = -1;
  EXPECT_EQ(MkisofsInterface::parseLine(" 45.67% done, estimate", &number), MkisofsInterface::kPercent);
  EXPECT_DOUBLE_EQ(number, 45.67);
  EXPECT_EQ(MkisofsInterface::parseLine("1.5e999% done", &number), MkisofsInterface::kPercent);
  EXPECT_EQ(number, 1e6);
  EXPECT_EQ(MkisofsInterface::parseLine("1.nan% done", &number), MkisofsInterface::kPercent);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(MkisofsInterface::parseLine("10240 kilobytes", &number), MkisofsInterface::kKilobytes);
  EXPECT_EQ(number, 10240);
  EXPECT_EQ(MkisofsInterface::parseLine("1711 extents written (3 MB)", &number), MkisofsInterface::kExtentsWritten);
  EXPECT_EQ(number, 1711);
}

// The line may hold a non-negative number and blanks around it, nothing else, so that message
// lines which merely contain a count are not taken for the result.
TEST(MkisofsInterfaceTest, PrintSizeCount) {
  int64_t extents = -1;
  EXPECT_TRUE(MkisofsInterface::parsePrintSize("1711", &extents));
  EXPECT_EQ(extents, 1711);
  EXPECT_TRUE(MkisofsInterface::parsePrintSize(" 42 ", &extents));
  EXPECT_EQ(extents, 42);
  for (const char* line : {"", "Total extents scheduled to be written = 1711", "1711 extents written (3 MB)",
                           "-5", "12x", "genisoimage 1.1.11 (Linux)"}) {
    EXPECT_FALSE(MkisofsInterface::parsePrintSize(line, &extents)) << line;
  }
  // The rejected lines must leave the output value alone, so the 42 from the last good line is
  // still there.
  EXPECT_EQ(extents, 42);
}

// The version is the first two words of the line; a name with no second word is refused.
TEST(MkisofsInterfaceTest, VersionLine) {
  std::string version;
  EXPECT_TRUE(MkisofsInterface::isRcNotice("Warning: no .mkisofsrc"));
  EXPECT_TRUE(MkisofsInterface::parseVersionLine("mkisofs 2.01 is not what you see here.", &version));
  EXPECT_EQ(version, "mkisofs 2.01");
  EXPECT_FALSE(MkisofsInterface::parseVersionLine("mkisofs", &version));
}

}  // namespace
