// WriterQueues: one waiting line per writer, and the process-wide set of them.
#include "burn/WriterQueues.h"

#include <cstring>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

// The mutex is allocated once and never freed, so threads that still run while static objects are
// destroyed at exit can lock it. The function-local static makes the first call thread-safe.
std::mutex& instanceLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// Guarded by instanceLock(); replaced only while no connection uses it.
std::unique_ptr<WriterQueues>& instanceSlot() {
  // Also left allocated until the process ends. It starts out holding nullptr, which is what
  // instance() returns before the first rebuild.
  static auto* slot = new std::unique_ptr<WriterQueues>;
  return *slot;
}

// The medium names a request may carry, in the order of WriterEntry::Medium.
const char* const kMediumNames[WriterEntry::kMediaCount] = {"CD",    "CD-R",   "CD-RW", "DVD",
                                                            "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};

}  // namespace

WriterQueues::WriterQueues(std::vector<std::vector<int32_t>> speeds) : speeds_(std::move(speeds)) {
  // One Queue per row, so queues_ and speeds_ have the same length and share the writer index that
  // addRequest and claim use. The loop reads the member because the parameter has been moved from.
  for (size_t i = 0; i < speeds_.size(); i++) queues_.push_back(std::make_unique<Queue>());
}

WriterQueues* WriterQueues::instance() {
  std::lock_guard<std::mutex> guard(instanceLock());
  // The lock covers just the read of the pointer. The caller uses the object after the lock is
  // released and so relies on no rebuild running meanwhile.
  return instanceSlot().get();
}

std::vector<int32_t> WriterQueues::lineLengths() {
  std::lock_guard<std::mutex> guard(instanceLock());
  std::vector<int32_t> lengths;
  if (WriterQueues* queues = instanceSlot().get()) {
    for (const std::unique_ptr<Queue>& line : queues->queues_) lengths.push_back(line->size());
  }
  return lengths;
}

void WriterQueues::rebuild(const Config& config) {
  int32_t count = config.writers().count.load();
  // The count is held within 0..kMaxWriters so that the loop below stays inside the table.
  if (count < 0) count = 0;
  if (count > WriterTable::kMaxWriters) count = WriterTable::kMaxWriters;
  std::vector<std::vector<int32_t>> speeds;
  for (int32_t i = 0; i < count; i++) {
    const WriterEntry& w = config.writers()[i];
    speeds.emplace_back(w.speeds, w.speeds + WriterEntry::kMediaCount);
  }
  // The new set is built before the lock is taken. The assignment below destroys the old set under
  // that lock, which is why lineLengths keeps it for its whole loop.
  auto fresh = std::make_unique<WriterQueues>(std::move(speeds));
  {
    std::lock_guard<std::mutex> guard(instanceLock());
    instanceSlot() = std::move(fresh);
  }
  theLog().write(Log::kDetail, String::tmp.append("numOfQueues = ")->append(count));
  const char* description = count > 0 ? config.writers()[0].description.c_str() : "unknown";
  theLog().write(Log::kError, String::tmp.append("CD-writer used: \"")->append(description)->append("\""));
}

namespace {

const char* requestMedium(const char* medium) { return medium == nullptr || *medium == '\0' ? "CD-R" : medium; }

// Without this, a minimum of 0 would let a writer whose speed for the medium is 0 pass the ">="
// tests.
int32_t requestSpeed(int32_t minSpeed) { return minSpeed == 0 ? 1 : minSpeed; }

// The position found is also the column in a row of speeds_. The comparison is exact, so "cd-r"
// gives -1.
int mediumIndex(const char* medium) {
  for (int i = 0; i < WriterEntry::kMediaCount; i++) {
    if (std::strcmp(medium, kMediumNames[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

// For example, an empty medium and speed 0 give "No 1x CD-R writer available!".
std::string WriterQueues::unavailableText(const char* medium, int32_t minSpeed) {
  return "No " + std::to_string(requestSpeed(minSpeed)) + "x " + requestMedium(medium) + " writer available!";
}

std::vector<int32_t> WriterQueues::servingLines(const char* medium, int32_t minSpeed) {
  int index = mediumIndex(requestMedium(medium));
  minSpeed = requestSpeed(minSpeed);
  std::vector<int32_t> lines;
  if (index < 0) return lines;
  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < speeds_.size(); i++) {
    if (speeds_[i][index] >= minSpeed) lines.push_back(static_cast<int32_t>(i));
  }
  return lines;
}

int32_t WriterQueues::highestSpeed(const char* medium) {
  // From here on, index -1 means that the caller passed null and wants any medium; an unknown name
  // has already returned 0.
  int index = medium == nullptr ? -1 : mediumIndex(requestMedium(medium));
  if (medium != nullptr && index < 0) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  int32_t highest = 0;
  for (const std::vector<int32_t>& writer : speeds_) {
    for (int m = 0; m < WriterEntry::kMediaCount; m++) {
      // With a row that begins 40, 16, 10 (CD, CD-R, CD-RW) and zeros after it, null gives 16,
      // since the CD column is skipped, and "CD-RW" gives 10.
      bool counted = index >= 0 ? m == index : m != WriterEntry::kCD;
      if (counted && writer[m] > highest) highest = writer[m];
    }
  }
  return highest;
}

int32_t WriterQueues::addRequest(int32_t key, const char* medium, int32_t minSpeed, int32_t excluded) {
  int index = mediumIndex(requestMedium(medium));
  int32_t speed = requestSpeed(minSpeed);
  // Held over the whole loop, so getRank and claim see the key in its full set of lines or in
  // none.
  std::lock_guard<std::mutex> guard(lock_);
  bool taken = false;
  if (index >= 0) {
    for (size_t i = 0; i < queues_.size(); i++) {
      if (static_cast<int32_t>(i) != excluded && speeds_[i][index] >= speed) {
        queues_[i]->add(key);
        taken = true;
      }
    }
  }
  // Reached only when no line took the key, so there is nothing to undo before the throw. An
  // unknown medium ends here too.
  if (!taken) throw new Exception("%s", unavailableText(medium, minSpeed).c_str());
  return numOfQueues();
}

int32_t WriterQueues::getRank(int32_t key) {
  std::lock_guard<std::mutex> guard(lock_);
  // kAbsent doubles as the starting value, which relies on it being larger than any real rank.
  int32_t best = kAbsent;
  for (size_t i = 0; i < queues_.size(); i++) {
    int32_t rank = queues_[i]->getRank(key);
    theLog().trace("WriterQueues", "getRank queue = %d rank = %d", static_cast<int>(i), rank);
    if (rank < best) best = rank;
  }
  return best;
}

int32_t WriterQueues::claim(int32_t key) {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t claimed = -1;
  for (size_t i = 0; i < queues_.size() && claimed < 0; i++) {
    if (queues_[i]->getRank(key) == 0) claimed = static_cast<int32_t>(i);
  }
  if (claimed < 0) return -1;
  for (size_t i = 0; i < queues_.size(); i++) {
    if (static_cast<int32_t>(i) != claimed) queues_[i]->remove(key);
  }
  return claimed;
}

void WriterQueues::remove(int32_t key) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& q : queues_) q->remove(key);
}

Queue* WriterQueues::queue(int32_t index) {
  if (index < 0 || index >= numOfQueues()) return nullptr;
  return queues_[index].get();
}
