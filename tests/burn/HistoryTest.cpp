// Tests of the status page's history: the ring, the rows, the counters and the file.
#include "burn/History.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"

namespace {

// Opening tag of the plain cells. The user and size cells carry extra attributes, so the test
// spells them out.
const std::string kCell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";

TEST(HistoryTest, KeepsTheLastHundredNewestFirst) {
  History h;
  // Sessions 1 to 50 fall out of the ring, but numbering goes on: the rows left are 150 down to
  // 51.
  for (int i = 1; i <= 150; i++) h.addSession("20260101", "12:00:00", "u", 10, "OK", true);
  EXPECT_EQ(h.count(), 100);
  auto rows = h.newest(200);
  // An assertion that stops the test, since front() and back() on an empty vector would be
  // undefined.
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.front().number, 150);
  EXPECT_EQ(rows.back().number, 51);
  EXPECT_EQ(h.newest(3).size(), 3u);
}

TEST(HistoryTest, RowShowsSizesUsersAndEscapedTexts) {
  History h;
  h.addSession("20260101", "12:00:00", "<img src=x onerror=alert(1)>@host", 1024, "OK", true);
  h.addSession("20260102", "13:00:00", "bob@pc", 1025, "Hardware error & <b>", true);
  h.addSession("20260103", "14:00:00", "carol@pc", 5000, "OK", false);
  auto rows = h.newest(3);
  // Newest come first, so the first session added is rows[2]. Its markup must arrive escaped, and
  // the @ as an entity.
  EXPECT_EQ(rows[2].row, kCell + "1</td>" + kCell + "20260101</td>" + kCell + "12:00:00</td>" +
                             "<td align=\"center\" bgcolor=\"<i18n>colorTableCellBackground</i18n>\">"
                             "&lt;img src=x onerror=alert(1)&gt;&#64;host</td>"
                             "<td align=\"right\" bgcolor=\"<i18n>colorTableCellBackground</i18n>\" nowrap=\"nowrap\">"
                             "1024 KB</td>" +
                             kCell + "<i18n>OK</i18n></td>");
  // 1024 KB is still shown in KB; from 1025 KB on the size is in whole MB.
  EXPECT_NE(rows[1].row.find(">1 MB</td>"), std::string::npos);
  EXPECT_NE(rows[1].row.find(kCell + "<i18n>Hardware error &amp; &lt;b&gt;</i18n></td>"), std::string::npos);
  EXPECT_NE(rows[0].row.find("<i18n>anonymous</i18n>"), std::string::npos);
  // With the last argument false the name is kept out of both the row and the user field.
  EXPECT_EQ(rows[0].row.find("carol"), std::string::npos);
  EXPECT_EQ(rows[0].user, "");
}

TEST(HistoryTest, OnlyResultsBeginningWithOKAreSuccesses) {
  History h;
  h.addSession("d", "t", "u", 3 * 1024, "OK", true);
  h.addSession("d", "t", "u", 5 * 1024, "not OK: drive said no", true);
  h.addSession("d", "t", "u", 2047, "OK written at 8x", true);
  History::Counters c = h.counters();
  // 3072 KB and 2047 KB give 3 + 1 = 4 MB, rounded down. The second result contains "OK" but does
  // not begin with it, so its 5 MB are left out.
  EXPECT_EQ(c.sessionsOK, 2);
  EXPECT_EQ(c.mbOK, 4);
}

TEST(HistoryTest, ReadsTheSessionsFile) {
  TempDir dir;
  std::string path = dir.path() + "/sessions";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The size is in bytes, so 2097152 becomes 2048 KB, and underscores in the result stand for
  // blanks.
  std::fputs("20260101 10:00:00 alice                00:00:01 00:02:00 2097152 S OK_written_at_8x\n", f);
  // This line and the short one are skipped, leaving three rows from five lines.
  std::fputs("20260101 11:00:00 bob                  00:00:01 00:02:00 notanumber S OK\n", f);
  std::fputs("short line\n", f);
  std::fputs("20260102 12:00:00 carol                00:00:01 00:02:00 1048576 I Hardware_error._Try_again!\n", f);
  std::fputs(("20260103 13:00:00 " + std::string(200, 'x') + " 00:00:01 00:02:00 3145728 S OK\n").c_str(), f);
  // Closing flushes the buffered text, which readHistory must find in the file.
  std::fclose(f);

  History h;
  h.readHistory(path, true);
  auto rows = h.newest(10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].user, "alice");
  EXPECT_EQ(rows[2].result, "OK written at 8x");
  EXPECT_EQ(rows[2].sizeKB, 2048);
  EXPECT_EQ(rows[1].result, "Hardware error. Try again!");
  EXPECT_EQ(rows[0].user, std::string(79, 'x')) << "an overlong word is cut";
  History::Counters c = h.counters();
  // Sessions from the file have their own counters: 2 MB + 3 MB = 5, without the failed one. The
  // current counters stay at 0 until addSession.
  EXPECT_EQ(c.sessionsOKBefore, 2);
  EXPECT_EQ(c.mbOKBefore, 5);
  EXPECT_EQ(c.sessionsOK, 0);
  EXPECT_EQ(c.mbOK, 0);

  h.addSession("d", "t", "u", 1024 * 1024, "OK", true);
  EXPECT_EQ(h.counters().sessionsOK, 1);
  EXPECT_EQ(h.newest(1)[0].number, 4) << "numbers go on after the file's rows";

  History missing;
  // A file that does not exist leaves the history empty and raises no error.
  missing.readHistory(dir.path() + "/none", true);
  EXPECT_EQ(missing.count(), 0);
}

}  // namespace
