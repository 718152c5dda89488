// Pacer: sleeping to a byte rate.
#include "sim/Pacer.h"

#include <thread>

// Holds a transfer to a byte rate by sleeping until the running total is due, so time lost in one
// chunk is made up in the next.
Pacer::Pacer(double bytesPerSecond, double speedup)
    : bytesPerSecond_(bytesPerSecond * speedup), speedup_(speedup), enabled_(speedup > 0 && bytesPerSecond > 0),
      start_(std::chrono::steady_clock::now()) {}

void Pacer::advance(int64_t bytes) {
  done_ += bytes;
  if (!enabled_) return;
  // At 1000 bytes/s and a speedup of 2, a total of 4000 bytes is due 2 s after the start.
  auto due = start_ + std::chrono::duration<double>(static_cast<double>(done_) / bytesPerSecond_);
  std::this_thread::sleep_until(due);
}

void Pacer::pause(double seconds) const {
  if (enabled_ && seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds / speedup_));
}

double Pacer::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}
