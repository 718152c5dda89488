// Tests of the medium record and the medium check's rules.
#include "burn/MediumInfo.h"

#include <gtest/gtest.h>

namespace {

// Each field is first given a value that differs from its reset value, so that a field left out of
// reset() fails here. The reset values are not uniformly zero: blankState and the two addresses go
// to -1, manufacturerIndex to -2, sectorSize to 2048, writeSpeed to 1 and mediumType to "CD-R". A
// new field needs a line in both halves of this test.
TEST(MediumInfoTest, ResetRestoresEveryField) {
  MediumInfo m;
  m.blankState = 1;
  m.totalBlocks = m.currentBlocks = m.remainingBlocks = 5000000000LL;
  m.sectorSize = 2352;
  m.imageExtents = m.imageKilobytes = 7;
  m.singleSession = m.erasable = m.dataTrackCopied = 1;
  m.sessionStart = m.nextWritableAddress = 11400;
  m.manufacturerIndex = 3;
  m.mediumType.assign("DVD+RW");
  m.preparerText.assign("Key: a, x");
  m.writeSpeed = 48;
  m.reset();
  EXPECT_EQ(m.blankState, -1);
  EXPECT_EQ(m.totalBlocks, 0);
  EXPECT_EQ(m.currentBlocks, 0);
  EXPECT_EQ(m.remainingBlocks, 0);
  EXPECT_EQ(m.sectorSize, 2048);
  EXPECT_EQ(m.imageExtents, 0);
  EXPECT_EQ(m.singleSession, 0);
  EXPECT_EQ(m.erasable, 0);
  EXPECT_EQ(m.imageKilobytes, 0);
  EXPECT_EQ(m.dataTrackCopied, 0);
  EXPECT_EQ(m.sessionStart, -1);
  EXPECT_EQ(m.nextWritableAddress, -1);
  EXPECT_EQ(m.manufacturerIndex, -2);
  EXPECT_STREQ(m.mediumType.toCString(), "CD-R");
  EXPECT_STREQ(m.preparerText.toCString(), "");
  EXPECT_EQ(m.writeSpeed, 1);
}

// The exact spacing is checked, because the record becomes fixed columns. The erasable flag picks
// "RW" or " R", both two characters wide, and the block counts are right-aligned to six
// characters.
TEST(MediumInfoTest, HistoryFields) {
  MediumInfo m;
  m.manufacturerIndex = 12;
  m.erasable = 1;
  m.totalBlocks = 359849;
  m.currentBlocks = 359849;
  m.remainingBlocks = 348449;
  m.writeSpeed = 4;
  EXPECT_EQ(m.historyFields(), "12     -1   -1        unknown RW 359849 359849 348449  4");
  m.reset();
  m.totalBlocks = 3000000000LL;  // wider than 32 bits stays exact
  // A column width is a minimum: the ten digits of 3000000000 push the later columns to the right
  // and are not cut.
  EXPECT_EQ(m.historyFields(), "-2     -1   -1        unknown  R 3000000000      0      0  1");
}

// An empty request takes whatever was found. A CD-R request is also served by a CD-RW, but not the
// other way round, and between DVD+R and DVD+RW neither stands in for the other.
TEST(MediumPolicyTest, RequestedMedium) {
  struct Case {
    const char* requested;
    const char* found;
    bool serves;
  } cases[] = {
      {"", "CD-R", true},          {"", "DVD+R", true},        {"CD-R", "CD-R", true},
      {"CD-R", "CD-RW", true},     {"CD-RW", "CD-RW", true},   {"CD-RW", "CD-R", false},
      {"DVD+RW", "DVD+R", false},  {"DVD+R", "DVD+RW", false}, {"DVD-R", "CD-R", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediumPolicy::serves(c.requested, c.found), c.serves) << c.requested << " / " << c.found;
  }
  EXPECT_STREQ(MediumPolicy::cdType(true), "CD-RW");
  EXPECT_STREQ(MediumPolicy::cdType(false), "CD-R");
  EXPECT_EQ(MediumPolicy::wrongMediumText("DVD+RW", "DVD+R"), "DVD+RW expected, DVD+R found -> eject");
}

// A key counts only when a comma ends it: "Key: alice" has the prefix, so hasKey() holds, yet it
// neither carries alice nor names a key. The comparison covers the whole key, so "alice2" does not
// pass for "alice".
TEST(MediumPolicyTest, KeysInPreparerText) {
  struct Case {
    const char* preparer;
    bool hasKey;
    bool carriesAlice;
    const char* found;  // null: no key can be named
    const char* invalidText;
  } cases[] = {
      {"Key: alice, TRVserver Pro 2.6.4c", true, true, "alice", "invalid user ID \"alice\" -> eject"},
      {"Key: bob, TRVserver Pro 2.6.4c", true, false, "bob", "invalid user ID \"bob\" -> eject"},
      {"Key: alice2, x", true, false, "alice2", "invalid user ID \"alice2\" -> eject"},
      {"Key: alice", true, false, nullptr, "invalid user ID -> eject"},
      {"Key: , x", true, false, nullptr, "invalid user ID -> eject"},  // an empty key names none
      {"Key: a, x", true, false, "a", "invalid user ID \"a\" -> eject"},
      {"TRVserver Pro 2.6.4c", false, false, nullptr, "invalid user ID -> eject"},
      {"", false, false, nullptr, "invalid user ID -> eject"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediumPolicy::hasKey(c.preparer), c.hasKey) << c.preparer;
    EXPECT_EQ(MediumPolicy::carriesKey(c.preparer, "alice"), c.carriesAlice) << c.preparer;
    std::string key;
    // The content of key matters only after a true result; for the other cases the test leaves it
    // open.
    EXPECT_EQ(MediumPolicy::foundKey(c.preparer, &key), c.found != nullptr) << c.preparer;
    if (c.found != nullptr) {
      EXPECT_EQ(key, c.found);
    }
    // The text depends on the preparer alone and not on an accepted key, so even alice's own
    // medium yields a text naming alice. Without a nameable key the quoted part is dropped.
    EXPECT_EQ(MediumPolicy::invalidKeyText(c.preparer), c.invalidText) << c.preparer;
  }
}

// The table fixes which rule wins. Without write protection only rejectWithoutUserID matters, and
// it then refuses whatever is not known to be blank, state -1 and a matching key included. With
// write protection a blank medium falls under rejectEmptyCD, while a written one is judged by its
// key; one without a key passes unless rejectWithoutUserID is set.
TEST(MediumPolicyTest, Verdicts) {
  using MediumPolicy::Verdict;
  struct Case {
    bool writeProtection, rejectEmpty, rejectWithoutKey;
    int32_t blankState;
    const char* preparer;
    bool headerRead;
    Verdict verdict;
  } cases[] = {
      {false, false, false, 0, "", true, MediumPolicy::kTake},
      {false, true, false, 1, "", true, MediumPolicy::kTake},  // the blank rule needs write protection
      {false, false, true, 1, "", true, MediumPolicy::kTake},
      {false, false, true, 0, "Key: alice, x", true, MediumPolicy::kWrittenRefused},
      {false, false, true, -1, "", true, MediumPolicy::kWrittenRefused},
      {true, false, false, 1, "", true, MediumPolicy::kTake},
      {true, true, false, 1, "", true, MediumPolicy::kBlankRefused},
      {true, false, false, 0, "Key: alice, x", true, MediumPolicy::kTake},
      {true, false, false, 0, "Key: bob, x", true, MediumPolicy::kOtherKey},
      {true, false, false, 0, "Key: alice", true, MediumPolicy::kOtherKey},
      {true, false, false, 0, "other", true, MediumPolicy::kTake},
      {true, false, true, 0, "other", true, MediumPolicy::kNoKeyRefused},
      {true, false, false, 0, "", false, MediumPolicy::kOtherKey},  // unreadable header fails closed
  };
  for (const Case& c : cases) {
    MediumPolicy::Policy policy;
    policy.acceptKey = "alice";
    policy.writeProtection = c.writeProtection;
    policy.rejectEmptyCD = c.rejectEmpty;
    policy.rejectWithoutUserID = c.rejectWithoutKey;
    // A fresh record for each case keeps the preparer text and state of the previous row out of
    // the verdict.
    MediumInfo m;
    m.blankState = c.blankState;
    m.preparerText.assign(c.preparer);
    EXPECT_EQ(MediumPolicy::checkContents(policy, m, c.headerRead), c.verdict)
        << c.writeProtection << c.rejectEmpty << c.rejectWithoutKey << " " << c.blankState << " " << c.preparer;
  }
  // A policy as constructed names no medium and takes the DVD+R; once DVD+RW is requested the same
  // record is refused.
  MediumPolicy::Policy policy;
  MediumInfo m;
  m.mediumType.assign("DVD+R");
  EXPECT_EQ(MediumPolicy::checkType(policy, m), MediumPolicy::kTake);
  policy.requestedMedium = "DVD+RW";
  EXPECT_EQ(MediumPolicy::checkType(policy, m), MediumPolicy::kWrongMedium);
}

// A reply must stay one line, so the text is cut at its first newline and exactly one newline ends
// it. An empty text still leaves the code and the space after it.
TEST(MediumPolicyTest, CodedReplyLine) {
  EXPECT_EQ(MediumPolicy::codedReplyLine(902, "medium is blank -> eject"), "902 medium is blank -> eject\n");
  EXPECT_EQ(MediumPolicy::codedReplyLine(903, "key\nsecond line"), "903 key\n");
  EXPECT_EQ(MediumPolicy::codedReplyLine(905, ""), "905 \n");
}

}  // namespace
