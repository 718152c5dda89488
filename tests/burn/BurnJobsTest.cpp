// Burn jobs end to end: the real server, the simulated drives and the real mkisofs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/ProtocolFixture.h"

namespace {

using protocol_test::fs::path;
using namespace protocol_test;

// Runs a shell command line and returns what it printed (standard error included).
std::string shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int result = ::pclose(pipe);
  if (status != nullptr) *status = result;
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The index of the first line beginning with `prefix`, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Short waits, so that reservations, silences and fixating are tested in seconds.
const char* const kShortTimes = "reservationSeconds=4,mediumPoll=1,silence=4,fixatingTicks=5,writeSilence=20";

class BurnJobsTest : public ProtocolTest {
 protected:
  // The tray stays closed at the reservation unless a test asks otherwise: nobody
  // would close it again.
  void startBurnServer(const std::string& extraLines = "", const std::string& times = kShortTimes) {
    std::string lines = extraLines;
    if (lines.find("ejectOnReservation") == std::string::npos) lines += "ejectOnReservation = off\n";
    ASSERT_EQ(inst_.writeSimulatedConfig(lines, kCdWritingOnly), 0);
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{}, std::map<std::string, std::string>{{"TRVjobTimes", times}});
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  // A session with a small tree of odd names; returns the client.
  std::unique_ptr<ProtocolClient> sessionWithTree() {
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    EXPECT_EQ(finalOf(*client, "newSession"), "OK ");
    EXPECT_EQ(finalOf(*client, "setJoliet"), "OK ");
    EXPECT_EQ(finalOf(*client, "setRockRidge"), "OK ");
    EXPECT_EQ(finalOf(*client, "setCloseCD"), "OK ");
    EXPECT_EQ(putFile(*client, "top.txt", "top level\n"), "OK file stored");
    EXPECT_EQ(putFile(*client, "dir%20with%20blanks/%c3%a4rger%20%26%20m%c3%b6re.bin", patternBytes(70000, 3)),
              "OK file stored");
    EXPECT_EQ(putFile(*client, "-leading-dash", "dash\n"), "OK file stored");
    return client;
  }

  std::string medium(const std::string& drive = "w1") const { return inst_.simDir + "/" + drive + "/medium"; }

  // The file `name` of the last session of the disc in `drive`, as isoinfo extracts it.
  std::string extract(const std::string& name, const char* flavour = "-R", const std::string& drive = "w1") const {
    return shell("isoinfo " + std::string(flavour) + " -i '" + medium(drive) + "' -x '" + name + "'");
  }
};

TEST_F(BurnJobsTest, DataSessionOnTheFlyReachesTheDiscWithItsNames) {
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  auto client = sessionWithTree();
  std::vector<std::string> reply = client->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  int making = indexOf(reply, "HINT making image");
  int ready = indexOf(reply, "HINT image ready");
  int started = indexOf(reply, "HINT cdrecord started");
  int track = indexOf(reply, "HINT Track 01: ");
  int fixating = indexOf(reply, "HINT fixating");
  int closed = indexOf(reply, "HINT CD was closed");
  EXPECT_TRUE(making >= 0 && making < ready && ready < started && started < track && track < fixating &&
              fixating < closed)
      << joined(reply);
  EXPECT_GE(indexOf(reply, "HINT percentDone"), 0) << joined(reply);
  std::string listing = shell("isoinfo -R -l -i '" + medium() + "'");
  EXPECT_NE(listing.find("top.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("-leading-dash"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("TRVserver.info"), std::string::npos) << "the session's own files stay off the disc";
  EXPECT_EQ(extract("/top.txt"), "top level\n");
  EXPECT_TRUE(extract("/dir with blanks/\xc3\xa4rger & m\xc3\xb6re.bin") == patternBytes(70000, 3));
  EXPECT_TRUE(extract("/dir with blanks/\xe4rger & m\xf6re.bin", "-J -j iso8859-1") == patternBytes(70000, 3))
      << "the Joliet names lead to the same bytes";
}

}  // namespace
