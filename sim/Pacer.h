// Pacer: holds a simulated writer to the speed it was asked for.
#pragma once

#include <chrono>
#include <cstdint>

class Pacer {
 public:
  // `speedup` 1 keeps to `bytesPerSecond`, 10 runs ten times quicker; 0 (the
  // default of the simulation) never waits, so the dummies run as fast as the
  // machine allows.
  Pacer(double bytesPerSecond, double speedup);

  // Accounts for `bytes` more and sleeps until they are due at the set speed.
  void advance(int64_t bytes);
  // Sleeps `seconds` when pacing, so that fixed phases (lead-out, blanking) take time.
  void pause(double seconds) const;
  double elapsedSeconds() const;

 private:
  double bytesPerSecond_;
  double speedup_;
  bool enabled_;
  int64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
};
