// Tests of the configuration line syntax and its reader.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "config/ConfigLine.h"

namespace {

// A table of lines with the result, key and value each must give. Blanks, tabs and equals signs in
// any mix form one separator, so "logLevel\t= =\t4" gives logLevel and 4, while blanks inside the
// value stay. A # starts a comment only in the first column: "   # word" is an entry whose key is
// "#".
TEST(ConfigLine, SplitsKeyAndValue) {
  struct Case {
    std::string line;
    bool used;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"logLevel 4\n", true, "logLevel", "4"},
      {"logLevel=4", true, "logLevel", "4"},
      {"logLevel = 4", true, "logLevel", "4"},
      {"logLevel==4", true, "logLevel", "4"},
      {"logLevel\t= =\t4", true, "logLevel", "4"},
      {" \t logLevel 4 \t \n", true, "logLevel", "4"},
      {"mkisofsArgs = -J -R  -V x", true, "mkisofsArgs", "-J -R  -V x"},
      {"organization = Acme # Sales", true, "organization", "Acme # Sales"},
      {"key", true, "key", ""},
      {"=value", true, "", "value"},
      {"   # word", true, "#", "word"},
      {"#comment = 4", false, "", ""},
      {"#", false, "", ""},
      {"", false, "", ""},
      {"\n", false, "", ""},
      {" \t \n", false, "", ""},
      {" = ", false, "", ""},
      {std::string("key\0value", 9), true, "key", ""},
      {"value\r\n", true, "value\r", ""},
  };
  for (const Case& c : cases) {
    // Both start as "x", so a skipped line passes only if the parser empties them instead of
    // leaving them untouched.
    std::string key = "x";
    std::string value = "x";
    EXPECT_EQ(parseConfigLine(c.line, key, value), c.used) << "<" << c.line << ">";
    EXPECT_EQ(key, c.key) << "<" << c.line << ">";
    EXPECT_EQ(value, c.value) << "<" << c.line << ">";
  }
}

TEST(ConfigLine, ReaderNumbersEveryLineAndSplitsLongOnes) {
  std::string longValue(1500, 'v');
  std::string text = "# comment\n\nportNo 1\n  logLevel=2\nkey " + longValue + "\nlast 3";
  // The stream reads straight from the buffer of `text`, which must stay alive and unchanged until
  // fclose.
  FILE* stream = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(stream, nullptr);
  ConfigLineReader reader(stream);
  std::string key;
  std::string value;
  ASSERT_TRUE(reader.next(key, value));
  // The comment and the empty line are skipped but still counted.
  EXPECT_EQ(reader.lineNo(), 3);
  EXPECT_EQ(key + "=" + value, "portNo=1");
  ASSERT_TRUE(reader.next(key, value));
  EXPECT_EQ(reader.lineNo(), 4);
  EXPECT_EQ(key + "=" + value, "logLevel=2");
  // 1023 characters make the first piece; the rest of the line is a line of its own.
  ASSERT_TRUE(reader.next(key, value));
  EXPECT_EQ(reader.lineNo(), 5);
  EXPECT_EQ(key, "key");
  EXPECT_EQ(value, std::string(1023 - 4, 'v'));
  ASSERT_TRUE(reader.next(key, value));
  EXPECT_EQ(reader.lineNo(), 6);
  // "key " takes 4 of the 1023 characters, leaving 1019 of the 1500 for the first piece; the other
  // 481 come back as a key without a value.
  EXPECT_EQ(key, std::string(1500 - (1023 - 4), 'v'));
  EXPECT_EQ(value, "");
  ASSERT_TRUE(reader.next(key, value));
  // It is the sixth line of the text, but the split line counted twice.
  EXPECT_EQ(reader.lineNo(), 7);
  EXPECT_EQ(key + "=" + value, "last=3");
  EXPECT_FALSE(reader.next(key, value));
  std::fclose(stream);
}

}  // namespace
