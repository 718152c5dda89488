// Tests of the wait before login attempts: its doubling, and the failures a peer
// address keeps across connections until they are forgotten.
#include <gtest/gtest.h>

#include "accounts/LoginDelay.h"

namespace {

// Checks the login delay with made-up times in milliseconds, so that nothing has to sleep.
// delayMs() turns a number of failures into a wait; recordFailure() feeds a record per peer
// address that peerFailures() and waitLeftMs() read at a given time. Each test that records
// failures has its own LoginDelay.
TEST(LoginDelayTest, WaitDoublesFromTheSecondAttemptUpToItsLongest) {
  // One failure costs 250 ms and each further one doubles it, so five give 250 * 16 = 4000, where
  // it stays.
  const std::vector<int64_t> expected = {0, 250, 500, 1000, 2000, 4000, 4000};
  for (int32_t failures = 0; failures < static_cast<int32_t>(expected.size()); failures++) {
    EXPECT_EQ(LoginDelay::delayMs(failures), expected[failures]) << failures;
  }
  EXPECT_EQ(LoginDelay::delayMs(1000000), LoginDelay::kLongestMs) << "no overflow for a long siege";
}

TEST(LoginDelayTest, PeersCountApartAndAreForgottenAfterAQuietTime) {
  LoginDelay delays;
  const int64_t t = 1000000000;
  // The last of the three failures is at t + 2000, and the quiet time counts from there.
  for (int i = 0; i < 3; i++) delays.recordFailure("10.0.0.1", t + i * 1000);
  delays.recordFailure("10.0.0.2", t);
  EXPECT_EQ(delays.peerFailures("10.0.0.1", t + 3000), 3);
  EXPECT_EQ(delays.peerFailures("10.0.0.2", t + 3000), 1);
  EXPECT_EQ(delays.peerFailures("10.0.0.3", t + 3000), 0);
  // Quiet since its last failure for less than the time: still counted, and counting on.
  EXPECT_EQ(delays.peerFailures("10.0.0.1", t + 2000 + LoginDelay::kForgetMs - 1), 3);
  delays.recordFailure("10.0.0.2", t + LoginDelay::kForgetMs);
  EXPECT_EQ(delays.peerFailures("10.0.0.2", t + LoginDelay::kForgetMs), 1) << "a new failure after the quiet time";
  EXPECT_EQ(delays.peerFailures("10.0.0.1", t + 2000 + LoginDelay::kForgetMs), 0);
}

TEST(LoginDelayTest, TheWaitLeftCountsFromTheLastFailure) {
  LoginDelay delays;
  const int64_t t = 1000000000;
  EXPECT_EQ(delays.waitLeftMs("10.0.0.1", t, 1000, 30000), 0) << "no failure, no wait";
  delays.recordFailure("10.0.0.1", t);
  // 400 ms of the 1000 ms wait have passed, which leaves 600.
  EXPECT_EQ(delays.waitLeftMs("10.0.0.1", t + 400, 1000, 30000), 600);
  EXPECT_EQ(delays.waitLeftMs("10.0.0.1", t + 1000, 1000, 30000), 0);
  delays.recordFailure("10.0.0.1", t + 5000);
  EXPECT_EQ(delays.waitLeftMs("10.0.0.1", t + 5000, 1000, 30000), 2000) << "doubled by the second failure";
  EXPECT_EQ(delays.waitLeftMs("10.0.0.2", t + 5000, 1000, 30000), 0) << "another peer does not wait";
}

TEST(LoginDelayTest, ManyPeersDropTheOneThatFailedLongestAgo) {
  LoginDelay delays;
  const int64_t t = 1000000000;
  // These failures lie between t + 1 and t + 7, so the one recorded at t below is the oldest.
  for (size_t i = 0; i < LoginDelay::kMaxPeers; i++) delays.recordFailure("p" + std::to_string(i), t + 1 + i % 7);
  delays.recordFailure("first", t);  // makes room for itself, then holds the oldest failure
  EXPECT_EQ(delays.peerFailures("first", t + 10), 1) << "the newest peer is always kept";
  // The table is full again, so this newcomer pushes "first" out.
  delays.recordFailure("another", t + 10);
  EXPECT_EQ(delays.peerFailures("another", t + 10), 1);
  EXPECT_EQ(delays.peerFailures("first", t + 10), 0) << "the one with the oldest failure made room";
}

}  // namespace
