// DVD writes, CD copies and the verify step end to end: the real server, the
// simulated drives, the real mkisofs and isoinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/ProtocolFixture.h"

namespace {

using namespace protocol_test;

std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The index of the first line from `from` on that begins with `prefix`, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  for (size_t i = static_cast<size_t>(from); i < lines.size(); i++) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Short waits: reservations, silences and the lead-out limit in seconds.
const char* const kShortTimes =
    "reservationSeconds=30,mediumPoll=1,silence=4,fixatingTicks=5,writeSilence=20,dvdSilence=3,leadOutSilence=6,"
    "copySilence=4";

class DvdCopyVerifyJobsTest : public ProtocolTest {
 protected:
  // Drives must be added before; every feature of the simulated installation is on.
  void startJobServer(const std::string& extraLines = "") {
    std::string lines = extraLines + "ejectOnReservation = off\nwriteProtection = off\nlogLevel = 4\n";
    ASSERT_EQ(inst_.writeSimulatedConfig(lines), 0);
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"TRVjobTimes", kShortTimes}});
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  std::unique_ptr<ProtocolClient> sessionWith(const std::string& name, const std::string& content,
                                              const std::vector<std::string>& options = {}) {
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    EXPECT_EQ(finalOf(*client, "newSession"), "OK ");
    EXPECT_EQ(finalOf(*client, "setRockRidge"), "OK ");
    for (const std::string& o : options) EXPECT_EQ(finalOf(*client, o), "OK ") << o;
    EXPECT_EQ(putFile(*client, name, content), "OK file stored");
    return client;
  }

  static bool readUntil(ProtocolClient& client, const std::string& prefix, std::vector<std::string>* seen,
                        int seconds = 60) {
    std::string line;
    while (client.readLine(line, seconds)) {
      seen->push_back(line);
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::string medium(const std::string& drive) const { return inst_.simDir + "/" + drive + "/medium"; }

  // The file `name` of the file system at `block` of the disc in `drive`.
  std::string extract(const std::string& drive, const std::string& name, long long block = 0) const {
    return shell("isoinfo -R -T " + std::to_string(block) + " -i '" + medium(drive) + "' -x '" + name + "'");
  }

  // An ISO image made now with mkisofs, holding `name` with `content`.
  std::string makeImage(const std::string& name, const std::string& content) const {
    std::string dir = inst_.root + "/image-tree";
    writeAll(dir + "/" + name, content);
    std::string image = inst_.root + "/master.iso";
    shell("mkisofs -quiet -R -o '" + image + "' '" + dir + "'");
    return image;
  }

  // The server's log lines that hold `part`.
  std::string logLinesWith(const std::string& part) const {
    std::string out = server_->output(), found;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      if (has(line, part)) found += line + "\n";
      start = end + 1;
    }
    return found;
  }
};

TEST_F(DvdCopyVerifyJobsTest, BlankDvdPlusRwIsFormattedThenGrowsBySessions) {
  inst_.simctl("add d1 dvdwriter");
  startJobServer();
  inst_.simctl("insert d1 DVD+RW");
  auto first = sessionWith("one.txt", "first session\n", {"setMedium DVD+RW"});
  std::vector<std::string> reply = first->command("burnSession multi", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  int format = indexOf(reply, "HINT dvd-format started");
  int started = indexOf(reply, "HINT growisofs started");
  int percent = indexOf(reply, "HINT percentDone", started);
  int fixating = indexOf(reply, "HINT fixating");
  int capacity = indexOf(reply, "HINT capacity 4590208 4590208 ");
  EXPECT_TRUE(format >= 0 && format < started && started < fixating && fixating < capacity) << joined(reply);
  EXPECT_TRUE(percent > started && percent < fixating) << joined(reply);
  EXPECT_EQ(logLinesWith("<-force>"), "") << "a blank disc is formatted without force";
  EXPECT_NE(logLinesWith("<-Z>"), "");

  inst_.simctl("close d1");
  auto second = sessionWith("two.txt", "second session\n", {"setMedium DVD+RW"});
  reply = second->command("burnSession multi", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_EQ(indexOf(reply, "HINT dvd-format started"), -1) << "a written disc is not formatted again";
  EXPECT_NE(logLinesWith("<-M>"), "") << server_->output();
  EXPECT_EQ(extract("d1", "/one.txt"), "first session\n");
  EXPECT_EQ(extract("d1", "/two.txt"), "second session\n");
}

}  // namespace
