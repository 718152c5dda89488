// Tests of the log: line format, repetition, filters, memory cutting, traces, reopen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/String.h"
#include "support/FileContents.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a log and a directory of its own. Starting is left to the tests, because some
// set the level or the support form first.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { log_.setLogDir(dir_); }

  std::string file() const { return fileContents(dir_ + "/log"); }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::stringstream text(file());
    for (std::string line; std::getline(text, line);) result.push_back(line);
    return result;
  }
  // The caller owns the string that takeMemoryLog returns. Taking has an effect: a second call no
  // longer gives the entries after the head.
  std::string memory() {
    std::unique_ptr<String> m(log_.takeMemoryLog());
    return m->str();
  }

  // The order of these members matters: dir_ is initialized from temp_, and log_, declared last,
  // is destroyed before the directory is.
  TempDir temp_{"/tmp/trvlog."};
  std::string dir_ = temp_.path();
  Log log_;
};

TEST_F(LogTest, LineFormat) {
  log_.start(false);
  log_.write(1, String::tmp.append("hello ")->append(7));
  auto all = lines();
  ASSERT_EQ(all.size(), 1u);
  // Six digits, a T with at least five digits, the level, then the text; the number 7 was appended
  // to the string as decimal text.
  EXPECT_TRUE(std::regex_match(all[0], std::regex(R"(\d{6} T\d{5,} L1 hello 7)"))) << all[0];
}

TEST_F(LogTest, RepetitionsFoldIntoOneLine) {
  log_.start(false);
  // The first of the three entries is written and the other two are only counted. The count
  // reaches the file when a different entry arrives, hence "repeated 2 times" between the two.
  for (int i = 0; i < 3; ++i) log_.write(1, "same");
  log_.write(1, "other");
  auto all = lines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all[0].find("L1 same"), std::string::npos);
  EXPECT_EQ(all[1], "repeated 2 times");
  EXPECT_NE(all[2].find("L1 other"), std::string::npos);
}

TEST_F(LogTest, RepetitionsOfAnEntryKeptOnlyInMemoryAreNotCountedInTheFile) {
  // At level 1 the entries of level 3 stay out of the file. A repetition line there would seem to
  // speak of "shown", the last line the file has, so exactly two lines are expected.
  log_.setLevel(1);
  log_.start(false);
  log_.write(1, "shown");
  log_.write(3, "memory only");
  log_.write(3, "memory only");
  log_.write(1, "shown again");
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[1].find("L1 shown again"), std::string::npos);
}

TEST_F(LogTest, NewlinesBecomeBreaksAndOtherControlCharactersUnderscores) {
  log_.start(false);
  // Only a newline in write becomes a break; the carriage return, escape, tab and delete
  // characters each become one underscore. In a trace the newline becomes an underscore too.
  log_.write(1, "a\nb\rc\x1b[2Jd\te\x7f");
  log_.setLevel(9);
  log_.trace("any", "x\ny\rz");
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].find("L1 a<br>b_c_[2Jd_e_"), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("L* x_y_z"), std::string::npos) << all[1];
}

TEST_F(LogTest, LevelAndMemoryFilters) {
  log_.setLevel(1);
  log_.setSupportForm(true);
  log_.start(false);
  // With the support form on, memory takes level 5 but not level 6, whatever the file's level is.
  // Neither entry passes the file's level 1, so the file stays empty.
  log_.write(5, "into memory only");
  log_.write(6, "nowhere");
  EXPECT_EQ(file(), "");
  std::string m = memory();
  EXPECT_NE(m.find("L5 into memory only"), std::string::npos);
  EXPECT_EQ(m.find("nowhere"), std::string::npos);

  log_.setSupportForm(false);
  log_.write(5, "dropped");
  EXPECT_EQ(memory().find("dropped"), std::string::npos);
}

TEST_F(LogTest, MemoryKeepsHeadCutsMiddleAndKeepsTail) {
  log_.start(false);
  log_.write(1, "start-up fact");
  log_.write(4, "waiting for request...");
  // The head ends at "waiting for request..."; 800 lines later the first 400 of
  // them are cut away.
  for (int i = 0; i < 800; ++i) log_.write(4, String::tmp.append("line ")->append(i));
  std::string m = memory();
  // The text right after the first "L1 " must be the start-up fact, so nothing of that level
  // stands before it.
  EXPECT_EQ(m.find("start-up fact"), m.find("L1 ") + 3);
  size_t cut = m.find("<-- cut -->\n");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_LT(m.find("waiting for request..."), cut);
  std::string tail = m.substr(cut + 12);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 400);
  EXPECT_NE(tail.find("L4 line 799"), std::string::npos);
  EXPECT_EQ(m.find("L4 line 399\n"), std::string::npos);
  EXPECT_NE(m.find("L4 line 400\n"), std::string::npos);

  // After taking it, only the head is left.
  std::string again = memory();
  EXPECT_NE(again.find("waiting for request..."), std::string::npos);
  EXPECT_EQ(again.find("line "), std::string::npos);
}

TEST_F(LogTest, ErrorKeepsEverythingBeforeIt) {
  log_.start(false);
  log_.write(4, "waiting for request...");
  // The error moves the end of the head behind these entries, so the cut that the 1000 later ones
  // cause falls after "early 499" and not before it.
  for (int i = 0; i < 500; ++i) log_.write(4, String::tmp.append("early ")->append(i));
  log_.error(String::tmp.append("broken"));
  for (int i = 0; i < 1000; ++i) log_.write(4, String::tmp.append("late ")->append(i));
  std::string m = memory();
  EXPECT_NE(m.find("early 499"), std::string::npos);
  EXPECT_NE(m.find("--> error\n"), std::string::npos);
  EXPECT_NE(m.find("<-- cut -->"), std::string::npos);
}

TEST_F(LogTest, TracesFollowDebugOrHighLevel) {
  log_.start(false);
  // Dropped, as neither a debug name nor the level lets it through. The next trace passes because
  // its name is one of the comma-separated list, the last because level 9 is enough without a
  // name.
  log_.trace("Process", "hidden %d", 1);
  log_.setDebug("threads,Process");
  log_.trace("Process", "shown %d", 2);
  log_.setDebug("");
  log_.setLevel(9);
  log_.trace("Process", "shown %d", 3);
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(std::regex_match(all[0], std::regex(R"(\d{6} T\d{5,} L\* shown 2)"))) << all[0];
  EXPECT_NE(all[1].find("L* shown 3"), std::string::npos);
}

TEST_F(LogTest, ReopenStartsANewFileUnderTheOldPath) {
  log_.start(false);
  log_.write(1, "before");
  // An open descriptor follows a renamed file, so without the reopen the next entry could still
  // land in log.1.
  fs::rename(dir_ + "/log", dir_ + "/log.1");
  log_.reopen();
  log_.write(1, "after");
  EXPECT_EQ(file().find("before"), std::string::npos);
  EXPECT_NE(file().find("after"), std::string::npos);
}

TEST(LogStart, MissingLogDirIsAnError) {
  Log log;
  // Without this flag the test would also pass if start threw nothing, since the expectation on
  // the message stands in the handler.
  bool thrown = false;
  try {
    log.start(false);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    EXPECT_EQ(owned->message.str(), "logDir does not exist");
    thrown = true;
  }
  EXPECT_TRUE(thrown);
}

}  // namespace
