// WriterStatus: the per-writer status table (who holds each writer, what it does).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Each entry is written only by the thread that holds its writer; the status page, the
// spool store and waiting clients read it at any time. The numbers are atomics so that
// readers never block the burning thread; the holder's texts sit behind a small lock
// taken only for a copy, because the holding connection may be gone by the time a
// reader looks.
class WriterStatus {
 public:
  static constexpr int32_t kEntries = 20;
  enum State : int32_t {
    kFree = 0,
    kReserved = 1,
    kBlanking = 2,
    kCreatingImage = 3,
    kWriting = 4,
    kFixating = 5,
    kVerifying = 6,
    kReading = 7,
  };

  struct Holder {
    int32_t number = -1;  // connection number, -1 when nobody ever held the writer
    std::string user;
    std::string host;
  };

  WriterStatus() = default;
  WriterStatus(const WriterStatus&) = delete;
  WriterStatus& operator=(const WriterStatus&) = delete;

  // Entry `index` (0 to kEntries - 1) of the process-wide table; out-of-range indexes
  // give entry 0. The table lives as long as the process.
  static WriterStatus& entry(int32_t index);
  // The index of the entry whose thread pid is the calling thread's, 0 when none.
  static int32_t indexOfCurrentThread();
  static WriterStatus& ofCurrentThread() { return entry(indexOfCurrentThread()); }
  // "free", "reserved", ..., "reading"; "unknown" outside the range.
  static const char* stateText(int32_t state);
  // True while some writer writes with a buffer that is not full: deletions and space
  // reclaiming wait for that.
  static bool writingWithLowFifo();

  void setHolder(int32_t number, const char* user, const char* host);
  Holder holder() const;

  std::atomic<int32_t> fifo{100};
  std::atomic<int64_t> threadPid{0};
  std::atomic<int32_t> state{kFree};
  std::atomic<int32_t> percent{0};
  std::atomic<int64_t> deadline{0};  // seconds since 1970, 0 when none
  std::atomic<bool> burnFree{true};

 private:
  mutable std::mutex holderLock_;  // guards holder_
  Holder holder_;
};
