// WriterTable: publishing the writer table for the readers beside a reload.
#include "config/WriterTable.h"

#include <algorithm>

std::shared_ptr<const std::vector<WriterEntry>> WriterTable::snapshot() const {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  if (snapshot_ == nullptr) return std::make_shared<const std::vector<WriterEntry>>();
  return snapshot_;
}

void WriterTable::publish() {
  // `count` can be set from outside, so it is held to the array's bounds: 25 would copy 20
  // entries, -1 none.
  int32_t valid = std::clamp(count.load(), 0, kMaxWriters);
  auto copy = std::make_shared<const std::vector<WriterEntry>>(entries_, entries_ + valid);
  // Locked only after the copy is built, so that readers wait for little more than a pointer swap.
  std::lock_guard<std::mutex> guard(snapshotLock_);
  snapshot_ = std::move(copy);
}
