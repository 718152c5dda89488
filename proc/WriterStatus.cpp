// WriterStatus: the per-writer status table (who holds each writer, what it does).
#include "proc/WriterStatus.h"

#include "lang/ThreadId.h"

namespace {

WriterStatus* table() {
  // Never destroyed: detached connection threads may read it while the process exits.
  static WriterStatus* entries = new WriterStatus[WriterStatus::kEntries];
  return entries;
}

}  // namespace

WriterStatus& WriterStatus::entry(int32_t index) {
  // Both -1 and 20 land on entry 0, so the table is never indexed beyond its 20 entries.
  if (index < 0 || index >= kEntries) index = 0;
  return table()[index];
}

int32_t WriterStatus::indexOfCurrentThread() {
  int64_t self = currentThreadId();
  for (int32_t i = 0; i < kEntries; i++) {
    // The first match wins. A match at entry 0 and no match both give 0, so callers cannot tell
    // them apart.
    if (table()[i].threadPid.load() == self) return i;
  }
  return 0;
}

const char* WriterStatus::stateText(int32_t state) {
  static const char* const kTexts[] = {"free",           "reserved", "blanking",  "creating image",
                                       "writing",        "fixating", "verifying", "reading"};
  // The bound and the order of kTexts both follow State: a new state needs its text here and, if
  // it comes last, a new bound.
  if (state < 0 || state > kReading) return "unknown";
  return kTexts[state];
}

bool WriterStatus::writingWithLowFifo() {
  for (int32_t i = 0; i < kEntries; i++) {
    const WriterStatus& e = table()[i];
    // A fifo of 99 counts as low, 100 does not. The two loads are separate, so they may see
    // different moments.
    if (e.state.load() == kWriting && e.fifo.load() <= 99) return true;
  }
  return false;
}

void WriterStatus::setHolder(int32_t number, const char* user, const char* host) {
  // One lock spans the three fields, so holder() never copies one holder's number with another's
  // user.
  std::lock_guard<std::mutex> guard(holderLock_);
  holder_.number = number;
  holder_.user = user ? user : "";
  holder_.host = host ? host : "";
}

WriterStatus::Holder WriterStatus::holder() const {
  std::lock_guard<std::mutex> guard(holderLock_);
  return holder_;
}
