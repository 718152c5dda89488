// Admission: the connections the accept loop lets in, counted per peer address and
// in all, so that no peer can take every thread or descriptor of the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The accept loop asks before it starts a connection's thread; a connection over a
// cap is closed at once, unserved. The caps are the configuration's
// maxConnectionsPerPeer and maxConnectionsTotal, the latter cut down to what the
// process's descriptor limit can carry. A refusal is logged at most once a minute
// per peer address.
class Admission {
 private:
  struct Entry;

 public:
  // Descriptors one connection may need at once (socket, reply writer, a served
  // file or a child's pipes), and those kept for the rest of the server.
  static constexpr int64_t kDescriptorsPerConnection = 4;
  static constexpr int64_t kDescriptorsKept = 64;
  static constexpr time_t kLogEverySeconds = 60;
  // Peer addresses whose last refusal is remembered; older ones are forgotten first.
  static constexpr size_t kMaxRemembered = 4096;

  // One admitted connection's place in the counts, given back when it is destroyed.
  // Owned by the connection's thread object; not copyable.
  class Ticket {
   public:
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // Makes this ticket the one that threadEnding() marks for the calling thread.
    void belongsToThisThread();

   private:
    friend class Admission;
    Ticket(Admission& admission, std::list<Entry>::iterator entry);

    Admission& admission_;
    std::list<Entry>::iterator entry_;
  };

  Admission() = default;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // The accept loop's object, never destroyed (detached threads hold tickets while
  // the process exits).
  static Admission& instance();

  // A ticket for a new connection from `peer` when both caps leave room, else
  // nullptr (the refusal logged as the rules above say).
  std::unique_ptr<Ticket> admit(const std::string& peer, time_t now);
  // The same with the caps given, for callers without a configuration.
  std::unique_ptr<Ticket> admit(const std::string& peer, time_t now, int32_t perAddress, int32_t total);

  // Connections admitted and not yet given back, in all and from `peer`.
  int32_t total() const;
  int32_t from(const std::string& peer) const;

  // The total cap that descriptors allow for `configured`: at most what
  // `descriptorLimit` leaves after kDescriptorsKept, at kDescriptorsPerConnection each.
  static int32_t totalCap(int32_t configured, int64_t descriptorLimit);

  // Called from a signal handler that ends the current thread without unwinding:
  // marks the ticket of the connection it serves, if any. Async-signal-safe.
  static void threadEnding();
  // Gives back the places of tickets marked by threadEnding.
  void reclaimEnded();

 private:
  // The place of one admitted connection. `state` is written from a signal handler.
  struct Entry {
    static constexpr int kAlive = 0;
    static constexpr int kEnded = 1;      // its thread was ended by a signal
    static constexpr int kGivenBack = 2;  // counted out by reclaimEnded

    explicit Entry(std::string address) : peer(std::move(address)) {}
    const std::string peer;
    std::atomic<int> state{kAlive};
  };
  static_assert(std::atomic<int>::is_always_lock_free);

  void giveBack(std::list<Entry>::iterator entry);
  // One connection of `peer` less in the counts; lock_ must be held.
  void countOut(const std::string& peer);
  void logRefusal(const std::string& peer, time_t now, const char* why, int32_t cap);

  struct Refusals {
    time_t lastLogged = 0;
    int64_t unlogged = 0;  // refusals since that line
  };

  mutable std::mutex lock_;
  std::list<Entry> entries_;                          // guarded by lock_
  std::unordered_map<std::string, int32_t> perPeer_;  // guarded by lock_
  int32_t total_ = 0;                                 // guarded by lock_
  std::unordered_map<std::string, Refusals> refusals_;  // guarded by lock_
};
