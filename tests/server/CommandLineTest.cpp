// Tests of the command-line words: splitting, argument decoding, name encoding.
#include <gtest/gtest.h>

#include "server/CommandLine.h"

namespace {

TEST(CommandLineTest, SplitsAtBlanksIntoAtMostFiveWords) {
  CommandLine words;
  // Leading and repeated blanks produce no empty words. The sixth and seventh words, "e" and "f",
  // are dropped and not joined to the fifth.
  words.split("  putFile  a b   c d e f ");
  EXPECT_EQ(words.count(), 5);
  EXPECT_EQ(words.argumentCount(), 4);
  EXPECT_EQ(words.word(0), "putFile");
  EXPECT_EQ(words.word(4), "d");
  EXPECT_EQ(words.word(5), "");
  EXPECT_EQ(words.join(), "putFile a b c d");
  // A second split replaces the earlier words completely, and asking for a word past the end
  // yields an empty string.
  words.split("   ");
  EXPECT_EQ(words.count(), 0);
  EXPECT_EQ(words.word(0), "");
}

TEST(CommandLineTest, DecodesByProtocolLevel) {
  struct Case {
    int level;
    bool utf8;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {1, false, "a\\_b", "a b"},
      {3, false, "\\\\\\x\\", "\\x"},
      {1, false, "%41", "%41"},
      {4, false, "a%20b", "a b"},
      {4, false, "%41%4a%4A", "AJJ"},
      {4, false, "%E9", "\xE9"},
      {4, true, "%E9", "\xC3\xA9"},
      {4, true, "%u00E9", "\xC3\xA9"},
      {4, true, "%u07FF", "\xDF\xBF"},
      {4, true, "%u0800", "\xE0\xA0\x80"},
      {4, false, "%u20AC", "_"},
      {4, false, "%u00FF", "\xFF"},
      {4, false, "%00", "_"},
      {4, false, "%u0000", "_"},
      {4, false, "%", "_"},
      {4, false, "%4", "_4"},
      {4, false, "%g1", "_g1"},
      {4, false, "%u12", "_u12"},
      {4, false, "a\\_b", "a\\_b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandLine::decode(c.in, c.level, c.utf8), c.out) << c.level << " " << c.in;
  }
}

TEST(CommandLineTest, DecodesOnlyTheArguments) {
  CommandLine words;
  // The same escape stands in the first two words, and only the second is decoded, so the command
  // name stays as typed. The third shows that level 4 leaves "\_" alone.
  words.split("a%20 b%20 c\\_");
  words.decodeArguments(4, false);
  EXPECT_EQ(words.word(0), "a%20");
  EXPECT_EQ(words.word(1), "b ");
  EXPECT_EQ(words.word(2), "c\\_");
}

TEST(CommandLineTest, EncodesNamesForHints) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain-name.txt", "plain-name.txt"},
      {"a b%", "a%20b%25"},
      {"\xC3\xA9", "%E9"},              // two-byte UTF-8: one character
      {"\xE2\x82\xAC", "%u20AC"},       // three-byte UTF-8
      {"\xE9t\xE9", "%E9t%E9"},         // Latin-1 bytes stay bytes
      {"\xC3", "%C3"},                  // a sequence cut short
      {std::string("\x01\x7f", 2), "%01%7F"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CommandLine::encodeName(in), out) << in;
  // What a level-4 client decodes is the name it was shown.
  for (const std::string name : {"x y%z", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC/\x7f"}) {
    // The round trip depends on decoding with UTF-8 on, since "%E9" would otherwise come back as
    // the single byte E9.
    EXPECT_EQ(CommandLine::decode(CommandLine::encodeName(name), 4, true), name);
  }
}

TEST(CommandLineTest, FindsDotDotComponentsOnly) {
  for (const char* bad : {"..", "../a", "a/..", "a/../b", "a//../b", "/..", "../"}) {
    EXPECT_TRUE(CommandLine::hasDotDotComponent(bad)) << bad;
  }
  // A component counts only when it is exactly two dots between slashes or ends of the string, so
  // "..a" and "..." are ordinary names.
  for (const char* good : {"a..b", "..a", "a..", "...", "a/.../b", ".", "", "/"}) {
    EXPECT_FALSE(CommandLine::hasDotDotComponent(good)) << good;
  }
}

TEST(CommandLineTest, ParsesWholeNumbersOnly) {
  int64_t v = 0;
  EXPECT_TRUE(CommandLine::parseDecimal("-42", v));
  EXPECT_EQ(v, -42);
  EXPECT_TRUE(CommandLine::parseDecimal("9223372036854775807", v));
  // Overflow is refused at any length, never wrapped (2^64 + 5 is not 5).
  for (const char* bad : {"", "-", "+5", " 5", "5 ", "0x10", "9223372036854775808", "1e3",
                          "18446744073709551621", "-18446744073709551621", "99999999999999999999999999"}) {
    EXPECT_FALSE(CommandLine::parseDecimal(bad, v)) << bad;
  }
  EXPECT_TRUE(CommandLine::parseOctal("0755", v));
  EXPECT_EQ(v, 0755);
  EXPECT_TRUE(CommandLine::parseOctal("0000000000000000000000000644", v)) << "leading zeros are no overflow";
  EXPECT_EQ(v, 0644);
  // 21 octal sevens are 63 one bits, the largest int64_t.
  EXPECT_TRUE(CommandLine::parseOctal("777777777777777777777", v));
  EXPECT_EQ(v, INT64_MAX);
  // A 1 with 21 zeros is 2^63, one above the limit. In the last value the leading 2 stands for a
  // multiple of 2^64, so wrapping arithmetic would leave a harmless-looking 0644.
  for (const char* bad : {"", "8", "-1", "7a", "1000000000000000000000", "2000000000000000000000644"}) {
    EXPECT_FALSE(CommandLine::parseOctal(bad, v)) << bad;
  }
}

}  // namespace
