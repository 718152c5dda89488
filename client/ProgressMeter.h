// ProgressMeter: the one-line progress bar of an upload on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressMeter {
 public:
  // Draws on `fd` only when `enabled` (the caller decides: a terminal, not quiet).
  ProgressMeter(int fd, bool enabled, uint64_t totalBytes);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  // Ends the line when something was drawn.
  ~ProgressMeter();

  // `total` may change when a file turns out to have grown or shrunk.
  void setTotal(uint64_t totalBytes) { total_ = totalBytes; }
  // Redraws at most ten times a second.
  void update(uint64_t doneBytes);
  // Draws the last state and ends the line.
  void finish();

  // The line for `done` of `total` bytes after `elapsedSeconds`, fitted into `width`
  // columns: percentage, bar, amounts, rate and time left; the bar goes first when
  // the line is narrow.
  static std::string format(uint64_t done, uint64_t total, double elapsedSeconds, int width);
  // 1536 -> "1.5 KiB".
  static std::string formatBytes(uint64_t bytes);
  // 75 -> "1:15", 3725 -> "1:02:05".
  static std::string formatDuration(uint64_t seconds);

 private:
  void draw(bool force);
  int width() const;

  int fd_;
  bool enabled_;
  bool drawn_ = false;
  uint64_t total_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};
