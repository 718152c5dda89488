// WriterTable: the drives that writer detection found at the last configuration
// load, and the copy of them that readers beside a reload see.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config/WriterEntry.h"

// Written by writer detection inside a reload, which runs while no writer-protocol
// connection exists; the connections' jobs read the entries between two loads.
// The status page and feeds, which run beside a reload, read the snapshot.
class WriterTable {
 public:
  static constexpr int32_t kMaxWriters = 20;

  WriterTable() = default;
  WriterTable(const WriterTable&) = delete;
  WriterTable& operator=(const WriterTable&) = delete;

  // Entry `index`, 0 to kMaxWriters - 1; the first `count` are valid.
  WriterEntry& operator[](int32_t index) { return entries_[index]; }
  const WriterEntry& operator[](int32_t index) const { return entries_[index]; }

  // The table as the last load left it: publish() copies the valid entries when a
  // load has ended, and a published copy never changes.
  std::shared_ptr<const std::vector<WriterEntry>> snapshot() const;
  void publish();

  std::atomic<int32_t> count{0};  // valid entries
  // Some drive can read CDs (a copy's master).
  std::atomic<bool> cdReaderPresent{false};
  // The highest CD-R speed of all drives.
  std::atomic<int32_t> maxSpeed{8};

 private:
  WriterEntry entries_[kMaxWriters];
  mutable std::mutex snapshotLock_;  // guards snapshot_
  std::shared_ptr<const std::vector<WriterEntry>> snapshot_;
};
