// LoginDelay: the growing wait before a login attempt of a connection or a peer
// address that failed to log in lately, which keeps password guessing slow.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// The failures of each peer address are counted process-wide, so that new
// connections do not start afresh; a connection counts its own as well.
class LoginDelay {
 public:
  static constexpr int64_t kFirstMs = 250;
  static constexpr int64_t kLongestMs = 4000;
  // A peer without a failure for this long starts afresh.
  static constexpr int64_t kForgetMs = 15 * 60 * 1000;
  // Peers remembered at most; the one that failed longest ago goes first.
  static constexpr size_t kMaxPeers = 4096;

  LoginDelay() = default;
  LoginDelay(const LoginDelay&) = delete;
  LoginDelay& operator=(const LoginDelay&) = delete;

  // The one object of the server.
  static LoginDelay& instance();

  // The time the delays are counted in: milliseconds of the system's monotonic clock.
  static int64_t nowMs();

  // The wait before an attempt that follows `failures` failures: none at first,
  // then kFirstMs doubling with each failure up to kLongestMs.
  static int64_t delayMs(int32_t failures) { return doublingMs(failures, kFirstMs, kLongestMs); }
  // The same rule with other bounds (the configuration editor's password waits longer).
  static int64_t doublingMs(int32_t failures, int64_t firstMs, int64_t longestMs);
  // Failures of `peer` that are not yet forgotten at `now` (milliseconds).
  int32_t peerFailures(const std::string& peer, int64_t now);
  // What is left at `now` of the doubling wait (with those bounds) that `peer`'s
  // failures call for after the last of them; 0 when the peer may try.
  int64_t waitLeftMs(const std::string& peer, int64_t now, int64_t firstMs, int64_t longestMs);
  void recordFailure(const std::string& peer, int64_t now);
  // After a success: `peer` starts afresh.
  void forget(const std::string& peer);

 private:
  struct Entry {
    int32_t failures = 0;
    int64_t last = 0;
  };
  std::mutex lock_;
  std::unordered_map<std::string, Entry> peers_;  // guarded by lock_
};
