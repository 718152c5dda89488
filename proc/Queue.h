// Queue: a bounded waiting line of request keys in arrival order.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

// A request key is a connection number: the number itself for a writer request, its
// negation for a reader request. Every operation is safe to call from any thread.
class Queue {
 public:
  static constexpr int32_t kCapacity = 1000;
  // The rank of a key that is not in the line.
  static constexpr int32_t kAbsent = 1000;

  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  virtual ~Queue() = default;

  // Appends `key`; throws "too many users at the same time" when the line is full.
  virtual void add(int32_t key);
  // The index of `key` (0 is the head), or kAbsent.
  virtual int32_t getRank(int32_t key);
  // Takes `key` out and closes the gap; an absent key is ignored.
  virtual void remove(int32_t key);

  int32_t size();

 private:
  std::mutex lock_;  // guards items_ and count_
  std::array<int32_t, kCapacity> items_{};
  int32_t count_ = 0;
};
