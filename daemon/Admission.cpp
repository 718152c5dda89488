// Admission: the per-address and overall counts of admitted connections.
#include "daemon/Admission.h"

#include <sys/resource.h>

#include <memory>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

// The state of the ticket the current thread's connection holds; a handler reads it.
thread_local std::atomic<int>* currentState = nullptr;

}  // namespace

Admission::Ticket::Ticket(Admission& admission, std::list<Entry>::iterator entry)
    : admission_(admission), entry_(entry) {}

Admission::Ticket::~Ticket() {
  // Must come before giveBack, which erases the entry this pointer leads into; a signal arriving
  // later would otherwise write to freed memory.
  if (currentState == &entry_->state) currentState = nullptr;
  admission_.giveBack(entry_);
}

void Admission::Ticket::belongsToThisThread() { currentState = &entry_->state; }

Admission& Admission::instance() {
  static Admission* admission = new Admission;
  return *admission;
}

int32_t Admission::totalCap(int32_t configured, int64_t descriptorLimit) {
  int64_t cap = configured < 1 ? 1 : configured;
  // With a limit of 1024, (1024 - 64) / 4 = 240, so a configured 500 becomes 240 and 100 stays
  // 100. A limit of 50 gives a negative result, which is raised to 1.
  int64_t fitting = (descriptorLimit - kDescriptorsKept) / kDescriptorsPerConnection;
  if (fitting < 1) fitting = 1;
  return static_cast<int32_t>(cap < fitting ? cap : fitting);
}

std::unique_ptr<Admission::Ticket> Admission::admit(const std::string& peer, time_t now) {
  Config& config = Config::instance();
  // A cap that cannot be read stays at 1, so a configuration error narrows admission but neither
  // stops it nor lifts the limit.
  int32_t perAddress = 1;
  int32_t total = 1;
  try {
    perAddress = config.getActiveInt(ConfigKey::maxConnectionsPerPeer);
    total = config.getActiveInt(ConfigKey::maxConnectionsTotal);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kError, String::tmp.append(owned->message));
  }
  struct rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    total = totalCap(total, static_cast<int64_t>(limit.rlim_cur));
  }
  return admit(peer, now, perAddress, total);
}

std::unique_ptr<Admission::Ticket> Admission::admit(const std::string& peer, time_t now, int32_t perAddress,
                                                     int32_t total) {
  if (perAddress < 1) perAddress = 1;
  if (total < 1) total = 1;
  // Held from the checks to the counting, so that two callers cannot both take the last place. The
  // lookup uses find, so a refused address gets no entry in perPeer_.
  std::lock_guard<std::mutex> guard(lock_);
  auto found = perPeer_.find(peer);
  int32_t fromPeer = found == perPeer_.end() ? 0 : found->second;
  if (fromPeer >= perAddress) {
    logRefusal(peer, now, "connections from that address at once (maxConnectionsPerPeer)", perAddress);
    return nullptr;
  }
  if (total_ >= total) {
    logRefusal(peer, now, "connections at once in all (maxConnectionsTotal)", total);
    return nullptr;
  }
  perPeer_[peer] = fromPeer + 1;
  total_++;
  // A list, because its iterators stay valid while other entries come and go; the ticket keeps
  // this one until giveBack erases it.
  auto entry = entries_.emplace(entries_.end(), peer);
  return std::unique_ptr<Ticket>(new Ticket(*this, entry));
}

// Runs under the lock_ that admit holds. Only a new address arriving at a full table causes
// eviction: first of records at least a minute old, then, if none was, of whichever comes first in
// the map.
void Admission::logRefusal(const std::string& peer, time_t now, const char* why, int32_t cap) {
  auto found = refusals_.find(peer);
  if (found == refusals_.end() && refusals_.size() >= kMaxRemembered) {
    for (auto it = refusals_.begin(); it != refusals_.end();) {
      it = now - it->second.lastLogged >= kLogEverySeconds ? refusals_.erase(it) : std::next(it);
    }
    // Every remembered peer was refused within the minute: the newest line wins.
    if (refusals_.size() >= kMaxRemembered) refusals_.erase(refusals_.begin());
  }
  Refusals& refusals = refusals_[peer];
  // A lastLogged of 0 marks a new record. Refusals at 1000, 1010 and 1030 log one line and count
  // two; the next at 1060 logs again and reports those 2 more.
  if (refusals.lastLogged != 0 && now - refusals.lastLogged < kLogEverySeconds) {
    refusals.unlogged++;
    return;
  }
  String* line = String::tmp.append("connection from ")->append(peer)->append(" refused: ")->append(cap)->append(" ")
                     ->append(why);
  if (refusals.unlogged > 0) {
    line->append(", ")->append(refusals.unlogged)->append(" more refused since the last such line");
  }
  theLog().write(Log::kError, line);
  refusals.lastLogged = now;
  refusals.unlogged = 0;
}

void Admission::giveBack(std::list<Entry>::iterator entry) {
  std::lock_guard<std::mutex> guard(lock_);
  // An entry that reclaimEnded has counted out is only erased here; counting it twice would free a
  // place that another connection still holds.
  if (entry->state.load() != Entry::kGivenBack) countOut(entry->peer);
  entries_.erase(entry);
}

void Admission::countOut(const std::string& peer) {
  auto found = perPeer_.find(peer);
  // Dropping the address at zero keeps perPeer_ to those with counted connections.
  if (found != perPeer_.end() && --found->second <= 0) perPeer_.erase(found);
  total_--;
}

int32_t Admission::total() const {
  std::lock_guard<std::mutex> guard(lock_);
  return total_;
}

int32_t Admission::from(const std::string& peer) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = perPeer_.find(peer);
  return found == perPeer_.end() ? 0 : found->second;
}

void Admission::threadEnding() {
  // Only an atomic store: the interrupted thread may itself hold lock_, so the counting is left to
  // reclaimEnded.
  if (currentState != nullptr) currentState->store(Entry::kEnded);
}

void Admission::reclaimEnded() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Entry& entry : entries_) {
    int ended = Entry::kEnded;
    // Changes kEnded entries alone, so live ones are passed over and a repeated call counts none
    // out again.
    if (!entry.state.compare_exchange_strong(ended, Entry::kGivenBack)) continue;
    // The ticket is never destroyed: its entry stays, counted out.
    countOut(entry.peer);
  }
}
