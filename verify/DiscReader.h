// DiscReader: the 2048-byte blocks of one disc, read from a drive or from a file
// that holds them at block n * 2048 (an image, a simulated drive's medium).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "lang/Fd.h"

class DiscReader {
 public:
  static constexpr int64_t kBlockSize = 2048;

  // Takes the open descriptor `fd`; `name` is the path messages give.
  DiscReader(Fd fd, std::string name);
  DiscReader(const DiscReader&) = delete;
  DiscReader& operator=(const DiscReader&) = delete;

  // Reads `count` blocks from block `lba` into `buf` (count * kBlockSize bytes).
  // Returns how many blocks were read before the first unreadable one: `count` when
  // all were read. A file ends its disc: blocks past its end are unreadable, as a
  // drive cannot read beyond the written area.
  int64_t read(int64_t lba, int64_t count, char* buf);

  // A block the drive cannot read (the faults of a simulated drive).
  void markUnreadable(int64_t lba) { unreadable_.insert(lba); }
  // Called with the bytes of every piece read (a simulated drive's pace).
  void setReadHook(std::function<void(int64_t bytes)> hook) { readHook_ = std::move(hook); }
  // Called before every piece of a read; may throw to end the run (a cancel).
  // Pieces are short enough that a slow drive still stops within a second or so.
  void setInterrupt(std::function<void()> interrupt) { interrupt_ = std::move(interrupt); }

  // Where the last session starts; set by whoever opened the disc.
  int64_t lastSessionStart() const { return lastSessionStart_; }
  void setLastSessionStart(int64_t lba) { lastSessionStart_ = lba; }
  // Blocks of the first data track, or -1 when the drive did not say.
  int64_t firstTrackBlocks() const { return firstTrackBlocks_; }
  void setFirstTrackBlocks(int64_t blocks) { firstTrackBlocks_ = blocks; }

  const std::string& name() const { return name_; }
  int fd() const { return fd_.get(); }

 private:
  int64_t readDirect(int64_t lba, int64_t count, char* buf);

  Fd fd_;
  std::string name_;
  bool isFile_ = false;
  int64_t fileBlocks_ = 0;
  std::set<int64_t> unreadable_;
  std::function<void(int64_t)> readHook_;
  std::function<void()> interrupt_;
  int64_t lastSessionStart_ = 0;
  int64_t firstTrackBlocks_ = -1;
};
