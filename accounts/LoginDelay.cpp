// LoginDelay: per-peer failure counts and the doubling wait.
#include "accounts/LoginDelay.h"

#include <chrono>

// Counts failed logins per peer in a map shared by all threads under lock_, and turns a count into
// a wait measured from the last failure. Callers pass the time in, and it must come from one
// clock, as nowMs gives it. Entries older than kForgetMs count as absent even before they are
// erased.
LoginDelay& LoginDelay::instance() {
  // Never destroyed: detached connection threads may still log in while the process exits.
  static LoginDelay* delays = new LoginDelay;
  return *delays;
}

int64_t LoginDelay::nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// With 250 and 4000, four failures double three times to 2000 and five reach 4000. Stopping at the
// limit also keeps a large count from overflowing.
int64_t LoginDelay::doublingMs(int32_t failures, int64_t firstMs, int64_t longestMs) {
  if (failures <= 0) return 0;
  int64_t ms = firstMs;
  for (int32_t i = 1; i < failures && ms < longestMs; i++) ms *= 2;
  return ms < longestMs ? ms : longestMs;
}

int32_t LoginDelay::peerFailures(const std::string& peer, int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = peers_.find(peer);
  if (found == peers_.end()) return 0;
  if (now - found->second.last >= kForgetMs) {
    peers_.erase(found);
    return 0;
  }
  return found->second.failures;
}

int64_t LoginDelay::waitLeftMs(const std::string& peer, int64_t now, int64_t firstMs, int64_t longestMs) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = peers_.find(peer);
  if (found == peers_.end() || now - found->second.last >= kForgetMs) return 0;
  int64_t left = found->second.last + doublingMs(found->second.failures, firstMs, longestMs) - now;
  return left > 0 ? left : 0;
}

void LoginDelay::recordFailure(const std::string& peer, int64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = peers_.find(peer);
  if (found != peers_.end() && now - found->second.last >= kForgetMs) found->second.failures = 0;
  // Only a new peer can need room: expired entries go first, and only if the map is still full is
  // the oldest one dropped.
  if (found == peers_.end() && peers_.size() >= kMaxPeers) {
    for (auto it = peers_.begin(); it != peers_.end();) {
      it = now - it->second.last >= kForgetMs ? peers_.erase(it) : std::next(it);
    }
    if (peers_.size() >= kMaxPeers) {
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
