// Tests of the accept loop's counts: the caps per address and in all, the places
// given back, and the place of a connection whose thread a signal ended.
#include <gtest/gtest.h>

#include <thread>

#include "daemon/Admission.h"

namespace {

TEST(AdmissionTest, EachAddressAndAllTogetherHaveTheirCap) {
  Admission admission;
  std::vector<std::unique_ptr<Admission::Ticket>> held;
  for (int i = 0; i < 2; i++) held.push_back(admission.admit("10.0.0.1", 1000, 2, 3));
  EXPECT_EQ(admission.admit("10.0.0.1", 1000, 2, 3), nullptr) << "over the address's cap";
  held.push_back(admission.admit("10.0.0.2", 1000, 2, 3));
  EXPECT_EQ(admission.admit("10.0.0.3", 1000, 2, 3), nullptr) << "over the cap in all";
  for (const auto& ticket : held) EXPECT_NE(ticket, nullptr);
  EXPECT_EQ(admission.total(), 3);
  held.erase(held.begin());
  EXPECT_EQ(admission.from("10.0.0.1"), 1) << "a place comes back with its ticket";
  EXPECT_NE(admission.admit("10.0.0.3", 1000, 2, 3), nullptr);
}

TEST(AdmissionTest, ThePlaceOfAThreadEndedBySignalIsGivenBackOnce) {
  Admission admission;
  std::unique_ptr<Admission::Ticket> ticket = admission.admit("10.0.0.1", 1000, 1, 10);
  ASSERT_NE(ticket, nullptr);
  // What the signal handler does on the connection's thread, before the thread dies.
  std::thread([&] {
    ticket->belongsToThisThread();
    Admission::threadEnding();
  }).join();
  EXPECT_EQ(admission.from("10.0.0.1"), 1) << "marked only";
  admission.reclaimEnded();
  EXPECT_EQ(admission.from("10.0.0.1"), 0);
  EXPECT_EQ(admission.total(), 0);
  ticket.reset();
  EXPECT_EQ(admission.total(), 0) << "not counted out twice";
}

TEST(AdmissionTest, TheTotalFitsTheDescriptorLimit) {
  EXPECT_EQ(Admission::totalCap(1024, 16384), 1024);
  EXPECT_EQ(Admission::totalCap(1024, 1024),
            (1024 - Admission::kDescriptorsKept) / Admission::kDescriptorsPerConnection);
  EXPECT_EQ(Admission::totalCap(0, 16384), 1) << "a cap below 1 counts as 1";
  EXPECT_EQ(Admission::totalCap(1024, 10), 1);
}

}  // namespace
