// WriterQueues: one waiting line per writer, and the process-wide set of them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proc/Queue.h"

class Config;

// A burn request joins the line of every writer that can serve it; whichever line it
// heads first gives it that writer. The inherited line itself holds no requests: the
// class derives from Queue so that a connection waits on all lines at once through
// getRank. Lock order: this object's lock, then a line's own lock.
class WriterQueues : public Queue {
 public:
  // One line per row of `speeds`; each row holds a writer's speed for every medium,
  // in the order of WriterEntry::Medium.
  explicit WriterQueues(std::vector<std::vector<int32_t>> speeds);

  // The process-wide instance, or nullptr while none is built (the configuration is
  // in its error state). Valid until the next rebuild, which happens only while no
  // writer-protocol connection exists.
  static WriterQueues* instance();
  // The length of each writer's line, read under the instance's lock so that a
  // rebuild cannot take the lines away meanwhile; empty while no instance exists.
  static std::vector<int32_t> lineLengths();
  // Replaces the instance by one line per writer of `config`'s writer table.
  static void rebuild(const Config& config);

  // Adds `key` to the line of every writer whose speed for `medium` is at least
  // `minSpeed` ("" means "CD-R", 0 means 1), except the line of writer `excluded`
  // (a drive the request must never wait for). Throws "No <speed>x <medium> writer
  // available!" when no line took it. Returns the number of lines.
  int32_t addRequest(int32_t key, const char* medium, int32_t minSpeed, int32_t excluded = -1);
  // The writers whose speed for `medium` is at least `minSpeed`, as for addRequest.
  std::vector<int32_t> servingLines(const char* medium, int32_t minSpeed);
  // The highest speed any writer has for `medium` ("" means "CD-R"), 0 when none
  // writes it; with `medium` null, the highest speed of any writer for any medium it
  // writes (reading not counted).
  int32_t highestSpeed(const char* medium);
  // The text addRequest throws when no writer serves `medium` at `minSpeed`.
  static std::string unavailableText(const char* medium, int32_t minSpeed);
  // The smallest rank of `key` over all lines, kAbsent when in none.
  int32_t getRank(int32_t key) override;
  // The first writer whose line `key` heads; the key stays there and leaves every
  // other line. -1 when it heads none.
  int32_t claim(int32_t key);
  // Takes `key` out of every line.
  void remove(int32_t key) override;
  int32_t numOfQueues() const { return static_cast<int32_t>(queues_.size()); }
  // The line of writer `index`; nullptr outside the range.
  Queue* queue(int32_t index);

 private:
  std::mutex lock_;  // taken before any line's own lock
  std::vector<std::unique_ptr<Queue>> queues_;
  // Per line, the writer's speed for each medium of the writer table, copied when the
  // lines are built so that requests never read the table while it could change.
  std::vector<std::vector<int32_t>> speeds_;
};
