// Tests of the waiting lines: ranks, capacity, per-writer lines and claiming.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "burn/WriterQueues.h"
#include "config/WriterEntry.h"
#include "lang/Exception.h"
#include "proc/Queue.h"
#include "support/ThrownMessage.h"

namespace {

// Checks a single waiting line first, then the set of lines that holds one per writer. Each row
// built here gives a writer's speeds by medium, with 0 for a medium it cannot write, and the row's
// position is the writer's number. A request's key joins the line of each writer fast enough, and
// a claim succeeds once the key heads one of its lines.
std::vector<int32_t> speeds(int32_t cdr, int32_t cdrw, int32_t dvdPlusR = 0) {
  std::vector<int32_t> row(WriterEntry::kMediaCount, 0);
  row[WriterEntry::kCD] = 16;
  row[WriterEntry::kCDR] = cdr;
  row[WriterEntry::kCDRW] = cdrw;
  row[WriterEntry::kDVDplusR] = dvdPlusR;
  return row;
}

TEST(QueueTest, RanksFollowArrivalAndCloseGaps) {
  Queue q;
  for (int32_t key : {5, -5, 7}) q.add(key);
  EXPECT_EQ(q.getRank(5), 0);
  EXPECT_EQ(q.getRank(-5), 1);
  EXPECT_EQ(q.getRank(8), Queue::kAbsent);
  q.remove(5);
  // Removing a key that is not queued changes nothing: -5 and 7 remain.
  q.remove(42);
  EXPECT_EQ(q.getRank(-5), 0);
  EXPECT_EQ(q.getRank(7), 1);
  EXPECT_EQ(q.size(), 2);
}

TEST(QueueTest, HoldsAThousandKeys) {
  Queue q;
  for (int32_t key = 0; key < Queue::kCapacity; key++) q.add(key);
  EXPECT_EQ(thrownMessage([&] { q.add(1000); }), "too many users at the same time");
  EXPECT_EQ(q.getRank(999), 999);
  // Taking out key 0 moves 999 up to rank 998, which frees the last place, rank 999, for key 1000.
  q.remove(0);
  q.add(1000);
  EXPECT_EQ(q.getRank(1000), 999);
}

TEST(WriterQueuesTest, RequestJoinsEveryWriterFastEnough) {
  WriterQueues queues({speeds(16, 4), speeds(8, 10, 4)});
  // The fastest CD-RW speed in the rows is 10, so 12 finds no writer. Below, a speed of 0 is
  // reported as 1x.
  EXPECT_EQ(thrownMessage([&] { queues.addRequest(1, "CD-RW", 12); }), "No 12x CD-RW writer available!");
  EXPECT_EQ(thrownMessage([&] { queues.addRequest(1, "DVD-R", 0); }), "No 1x DVD-R writer available!");
  EXPECT_EQ(thrownMessage([&] { queues.addRequest(1, "floppy", 1); }), "No 1x floppy writer available!");
  EXPECT_EQ(queues.getRank(1), Queue::kAbsent) << "a refused request is not queued";

  EXPECT_EQ(queues.addRequest(1, "", 0), 2);  // CD-R at any speed: both writers
  EXPECT_EQ(queues.addRequest(2, "CD-R", 12), 2);  // only the first
  EXPECT_EQ(queues.addRequest(3, "CD-RW", 8), 2);  // only the second
  // The lines now hold 1, 2 for writer 0 and 1, 3 for writer 1.
  EXPECT_EQ(queues.queue(0)->getRank(2), 1);
  EXPECT_EQ(queues.queue(1)->getRank(2), Queue::kAbsent);
  EXPECT_EQ(queues.getRank(3), 1);

  // The first line the key heads gives its writer; the key leaves the other lines.
  EXPECT_EQ(queues.claim(3), -1);
  EXPECT_EQ(queues.claim(1), 0);
  EXPECT_EQ(queues.queue(1)->getRank(1), Queue::kAbsent);
  EXPECT_EQ(queues.getRank(3), 0);
  EXPECT_EQ(queues.claim(3), 1);
  queues.remove(1);
  EXPECT_EQ(queues.getRank(2), 0);
  EXPECT_EQ(queues.queue(2), nullptr);
}

}  // namespace
