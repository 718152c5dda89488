// LoginDelay: per-peer failure counts and the doubling wait.
#include "server/LoginDelay.h"

// Keeps a table of failed logins by peer, shared by the connection threads, and computes a wait
// that doubles with the count. The methods that touch the table take lock_, and entries whose last
// failure is kForgetSeconds old no longer count.
LoginDelay& LoginDelay::instance() {
  // Never destroyed: detached connection threads may still log in while the process exits.
  static LoginDelay* delays = new LoginDelay;
  return *delays;
}

int64_t LoginDelay::doublingMs(int32_t failures, int64_t firstMs, int64_t longestMs) {
  if (failures <= 0) return 0;
  int64_t ms = firstMs;
  // With firstMs 1000 and longestMs 30000, four failures give 8000 and six give 32000, cut to
  // 30000. Stopping at the limit also keeps a large count from overflowing ms.
  for (int32_t i = 1; i < failures && ms < longestMs; i++) ms *= 2;
  return ms < longestMs ? ms : longestMs;
}

int32_t LoginDelay::peerFailures(const std::string& peer, time_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = peers_.find(peer);
  if (found == peers_.end()) return 0;
  if (now - found->second.last >= kForgetSeconds) {
    peers_.erase(found);
    return 0;
  }
  return found->second.failures;
}

void LoginDelay::recordFailure(const std::string& peer, time_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = peers_.find(peer);
  // An expired entry starts over, so this failure counts as its first.
  if (found != peers_.end() && now - found->second.last >= kForgetSeconds) found->second.failures = 0;
  // Only a new peer can make the table grow, so a known one never pushes others out.
  if (found == peers_.end() && peers_.size() >= kMaxPeers) {
    for (auto it = peers_.begin(); it != peers_.end();) {
      it = now - it->second.last >= kForgetSeconds ? peers_.erase(it) : std::next(it);
    }
    if (peers_.size() >= kMaxPeers) {
      // Nothing had expired: the entry with the oldest last failure makes room, which keeps the
      // table at kMaxPeers.
      auto oldest = peers_.begin();
      for (auto it = peers_.begin(); it != peers_.end(); ++it) {
        if (it->second.last < oldest->second.last) oldest = it;
      }
      peers_.erase(oldest);
    }
  }
  Entry& entry = peers_[peer];
  entry.failures++;
  entry.last = now;
}

void LoginDelay::forget(const std::string& peer) {
  std::lock_guard<std::mutex> guard(lock_);
  peers_.erase(peer);
}
