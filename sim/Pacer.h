// Pacer: holds a simulated writer to the speed it was asked for.
#pragma once

#include <chrono>
#include <cstdint>

class Pacer {
 public:
  // With `enabled` false (the default of the simulation) nothing waits: the
  // dummies then run as fast as the machine allows.
  Pacer(double bytesPerSecond, bool enabled);

  // Accounts for `bytes` more and sleeps until they are due at the set speed.
  void advance(int64_t bytes);
  // Sleeps `seconds` when pacing, so that fixed phases (lead-out, blanking) take time.
  void pause(double seconds) const;
  double elapsedSeconds() const;

 private:
  double bytesPerSecond_;
  bool enabled_;
  int64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
};
