// A spool that fills up while an installed server builds a disc image: the job
// fails, and the partial image gives its room back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/ProtocolFixture.h"
#include "support/SmallFileSystem.h"

namespace protocol_test {
namespace {

using SpoolFullBurnTest = ProtocolTest;

int64_t sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

TEST_F(SpoolFullBurnTest, AnImageThatDoesNotFitIsRemovedWhenTheJobFails) {
  SmallFileSystem spool(inst_.spoolDir, 16);
  if (!spool.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << spool.why();
  // Images go through the writer's image file, which reserves a whole session.
  startInstalledServer("imageOnTheFly = off\nmaxMBytesPerSession = 4\nreservedMBytes = 0\n"
                       "ejectOnReservation = off\nwriteProtection = off\n",
                       {{"TRVjobTimes", "reservationSeconds=30,mediumPoll=1,silence=10"}});
  if (IsSkipped()) return;
  inst_.simctl("insert w1 CD-R blank");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  ASSERT_EQ(finalOf(*client, "setCloseCD"), "OK ");
  ASSERT_EQ(putFile(*client, "big.bin", patternBytes(3 * 1024 * 1024, 7)), "OK file stored");

  // Somebody else fills the spool's file system up to a megabyte.
  const std::string filler = inst_.spoolDir + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    std::string block(1 << 20, 'f');
    for (int64_t left = spool.freeBytes() - (1 << 20); left > 0; left -= static_cast<int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(left, block.size())));
    }
  }
  int64_t freeBefore = spool.freeBytes();
  const std::string image = inst_.spoolDir + "/cdimage0.iso";

  std::vector<std::string> reply = client->command("burnSession", 120);
  EXPECT_EQ(ProtocolClient::last(reply), "ERR can't make CD-image") << server_->output();
  EXPECT_LE(sizeOf(image), 0) << "no partial image stays";
  EXPECT_EQ(spool.freeBytes(), freeBefore);

  // With room again, the same session is written.
  ::unlink(filler.c_str());
  inst_.simctl("close w1");  // the failed job ejected the disc
  ASSERT_EQ(ProtocolClient::last(client->command("openSession")), "OK ");
  ASSERT_EQ(finalOf(*client, "setCloseCD"), "OK ");
  reply = client->command("burnSession", 120);
  EXPECT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << server_->output();
}

}  // namespace
}  // namespace protocol_test
