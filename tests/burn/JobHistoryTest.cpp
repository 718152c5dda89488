// The history lines of the burn jobs and the job times an installation may shorten.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "burn/BurnJobs.h"
#include "burn/JobHistory.h"
#include "burn/JobTimes.h"

namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Whatever a user name or an error text holds, the line keeps its eight fields, so
// that the history reads back the same words.
TEST(JobHistoryTest, SessionsLinesKeepTheirFields) {
  struct Case {
    std::string user;
    uint64_t bytes;
    std::string status;
    std::string userWord;
    std::string statusWord;
  };
  const std::vector<Case> cases = {
      {"alice", 3ull << 30, "OK", "alice", "OK"},
      {"bob smith\tx", 5000000000ull, "Hardware error. Try again!", "bob_smith_x", "Hardware_error._Try_again!"},
      {"eve\nfake 1 2", 0, "write\rerror\n", "eve_fake_1_2", "write_error_"},
  };
  time_t now = 1700000000;
  for (const Case& k : cases) {
    std::string line = JobHistory::sessionsLine(now, k.user, 3723, 59, k.bytes, "S", k.status);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    std::vector<std::string> w = words(line);
    ASSERT_EQ(w.size(), 8u) << line;
    EXPECT_EQ(w[2], k.userWord);
    EXPECT_EQ(w[3], "01:02:03");
    EXPECT_EQ(w[4], "00:00:59");
    EXPECT_EQ(w[5], std::to_string(k.bytes)) << "byte counts above 4 GiB are kept";
    EXPECT_EQ(w[6], "S");
    EXPECT_EQ(w[7], k.statusWord);
  }
  // The user field is padded to 20 characters, as the history has always been.
  std::string line = JobHistory::sessionsLine(now, "kim", 0, 0, 0, "I", "OK");
  EXPECT_EQ(line.substr(18, 21), std::string("kim") + std::string(17, ' ') + " ") << line;
}

TEST(JobHistoryTest, BlankTypesComeFromWholeWords) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"all", "all"},   {"fast", "fast"}, {"x session", "session"}, {"fastest", "help"},
      {"", "help"},     {"ALL", "help"},  {"fast all", "all"},
  };
  for (const auto& [line, type] : cases) EXPECT_STREQ(BurnJobs::blankType(line), type) << line;
}

TEST(JobHistoryTest, JobTimesTakeOnlyKnownNamesAndSaneValues) {
  JobTimes t;
  JobTimes::parse("reservationSeconds=3,mediumPoll=0,silence=x,fixatingTicks=7,bogus=1,writeSilence=99999999", &t);
  EXPECT_EQ(t.reservationSeconds, 3);
  EXPECT_EQ(t.mediumPoll, 5) << "a poll of 0 seconds would spin";
  EXPECT_EQ(t.silence, 120);
  EXPECT_EQ(t.fixatingTicks, 7);
  EXPECT_EQ(t.writeSilence, 3600);
}

}  // namespace
