// Queue: a bounded waiting line of request keys in arrival order.
#include "proc/Queue.h"

#include "lang/Exception.h"

// Keeps the keys packed at the front of a fixed array under one lock, so a key's index is its
// rank.
void Queue::add(int32_t key) {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ >= kCapacity) throw new Exception("too many users at the same time");
  items_[count_++] = key;
}

int32_t Queue::getRank(int32_t key) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int32_t i = 0; i < count_; i++) {
    if (items_[i] == key) return i;
  }
  // One above the highest possible index, 999, so it cannot pass for a real rank.
  return kAbsent;
}

void Queue::remove(int32_t key) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int32_t i = 0; i < count_; i++) {
    if (items_[i] == key) {
      // Removing 7 from 5, 7, 9 moves 9 from rank 2 to 1; a second 7 would stay.
      for (int32_t j = i + 1; j < count_; j++) items_[j - 1] = items_[j];
      count_--;
      return;
    }
  }
}

int32_t Queue::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}
