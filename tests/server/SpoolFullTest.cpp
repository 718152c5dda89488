// A full spool met by uploads to an installed server: an anonymous client's upload
// never deletes a registered account's session.
#include "support/ProtocolFixture.h"
#include "support/SmallFileSystem.h"

namespace protocol_test {
namespace {

using SpoolFullTest = ProtocolTest;

TEST_F(SpoolFullTest, AnAnonymousUploadOntoAFullSpoolFailsAndLeavesTheAccountsSessionAlone) {
  SmallFileSystem spool(inst_.spoolDir, 8);
  if (!spool.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << spool.why();
  startInstalledServer("reservedMBytes = 1\n", {}, [this] { addAccount("bob", "s3cret"); });
  if (IsSkipped()) return;

  const std::string kept = patternBytes(5 * 1024 * 1024, 1);
  {
    auto bob = connect();
    ASSERT_EQ(finalOf(*bob, "setProtocol 4"), "OK ");
    ASSERT_EQ(finalOf(*bob, "login bob s3cret"), "OK LOGIN completed");
    ASSERT_EQ(finalOf(*bob, "newSession holiday"), "OK ");
    ASSERT_EQ(putFile(*bob, "photos.tar", kept), "OK file stored");
    ASSERT_EQ(finalOf(*bob, "quit"), "OK ");
  }
  const std::string stored = inst_.spoolDir + "/bob-holiday/track001/photos.tar";
  ASSERT_TRUE(waitFor([&] { return fileContents(inst_.spoolDir + "/bob-holiday/TRVserver.info").find("open") ==
                                   std::string::npos; }));
  int64_t freeBefore = spool.freeBytes();

  auto guest = connect();
  ASSERT_EQ(finalOf(*guest, "newSession"), "OK ");
  EXPECT_EQ(putFile(*guest, "flood.bin", patternBytes(4 * 1024 * 1024, 2)), "ERR out of disk space");
  // The connection stays in step and usable; nothing of the upload stays behind.
  EXPECT_EQ(finalOf(*guest, "noop"), "OK ");
  EXPECT_TRUE(fileContents(stored) == kept) << "the account's closed session is untouched";
  EXPECT_EQ(finalOf(*guest, "quit"), "OK ");
  EXPECT_TRUE(waitFor([&] { return spool.freeBytes() == freeBefore; })) << spool.freeBytes() << " " << freeBefore;
}

}  // namespace
}  // namespace protocol_test
