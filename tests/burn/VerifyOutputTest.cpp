// Tests of the reader of TRVverify's output and of the verify's cancel line.
#include "burn/VerifyOutput.h"

#include <gtest/gtest.h>

namespace {

TEST(VerifyOutputTest, ProgressAgainstTheWrittenSize) {
  MediumInfo m;
  m.currentBlocks = 359849;
  m.remainingBlocks = 359849 - 51200;  // 100 MB written
  VerifyOutput out(&m);
  struct Case {
    const char* line;
    int32_t percent;
  } cases[] = {{"10 MB, 12", 10}, {"50 MB, 60", 50}, {"100 MB, 120", 100}, {"250 MB, 300", 100},
               {"10 MB", -1},     {"-5 MB, 1", 0}};
  for (const Case& c : cases) EXPECT_EQ(out.parseLine(c.line).percent, c.percent) << c.line;
  EXPECT_EQ(out.differences(), 0);
  EXPECT_EQ(out.lastMessage(), "10 MB");

  MediumInfo unknown;  // nothing written as far as the record knows: 100 MB assumed
  VerifyOutput guess(&unknown);
  EXPECT_EQ(guess.parseLine("25 MB, 30").percent, 25);
  EXPECT_EQ(guess.parseLine("99999999999999999999 MB, 1").percent, 100);
}

TEST(VerifyOutputTest, DifferencesAndFailures) {
  MediumInfo m;
  VerifyOutput out(&m);
  EXPECT_TRUE(out.parseLine("error: /a.txt: content differs at byte 7").difference);
  EXPECT_TRUE(out.parseLine("error: /b: missing").relay);
  EXPECT_TRUE(out.parseLine("error: /c: size 3, disc 4").difference);
  EXPECT_FALSE(out.parseLine("").relay);
  EXPECT_FALSE(out.parseLine("3 differences").difference);
  EXPECT_EQ(out.differences(), 3);
  EXPECT_EQ(out.lastMessage(), "3 differences");
  // A compared directory fails on its differences whatever the tool's result.
  EXPECT_EQ(out.failure(true, 0, false), "3 verify errors");
  EXPECT_EQ(out.failure(true, 1, true), "3 verify errors");
  // An image fails on the result alone, with the last message.
  EXPECT_EQ(out.failure(false, 0, false), "");
  EXPECT_EQ(out.failure(false, 1, false), "3 differences");
  EXPECT_EQ(out.failure(false, 1015, true), "");

  VerifyOutput silent(&m);
  EXPECT_EQ(silent.failure(false, 2, false), "verify failed");
  EXPECT_EQ(silent.failure(true, 0, false), "");
}

TEST(VerifyOutputTest, CancelLine) {
  for (const char* line : {"cancel", "CANCEL", "Cancel now", "cancelled"}) {
    EXPECT_TRUE(VerifyOutput::isCancelLine(line)) << line;
  }
  for (const char* line : {"noop", "cance", "", " cancel"}) EXPECT_FALSE(VerifyOutput::isCancelLine(line)) << line;
}

}  // namespace
