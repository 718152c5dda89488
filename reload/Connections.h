// Connections: the writer-protocol connections that exist, and the configuration
// reload, which runs only while none does.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

// The connection objects count themselves in and out through a Place; the
// configuration editor and the protocol's reload request ask for a reload, which
// runs at once when no connection exists and otherwise when the last one ends. The
// reload runs while the lock is held, so no connection starts or ends during it.
class Connections {
 private:
  struct Slot;

 public:
  // One connection's place, from its object's construction to its end; the last
  // place given back runs a reload that waited. Used by the connection's own thread
  // only; not copyable.
  class Place {
   public:
    // Counts the connection in and gives it the next number. `fd` is shut down
    // should the thread end without unwinding (threadEnding, then reclaimEnded).
    explicit Place(int fd);
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    int32_t number() const { return number_; }

   private:
    Connections& connections_;
    std::list<Slot>::iterator slot_;
    Slot* outer_;  // of a connection this thread served before, restored at the end
    int32_t number_;
  };

  Connections() = default;
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // The process's object, never destroyed: detached connection threads may still
  // end while the process exits.
  static Connections& instance();

  // Reloads the configuration now when no connection exists, else once the last one
  // has ended.
  void requestReload();
  // Connections counted in and not yet out.
  int32_t count();
  // True while a reload waits for the last connection.
  bool reloadIsPending();

  // Called from a signal handler that ends the current thread without unwinding:
  // marks the place of the connection it serves, if any. Async-signal-safe.
  static void threadEnding();
  // Counts out the places marked by threadEnding (running a waiting reload when none
  // is left) and shuts their sockets down.
  void reclaimEnded();

 private:
  // Written from a signal handler, so `state` must be lock-free.
  struct Slot {
    static constexpr int kAlive = 0;
    static constexpr int kEnded = 1;      // set by the signal handler of its thread
    static constexpr int kGivenBack = 2;  // counted out by reclaimEnded

    Slot(int32_t n, int descriptor) : number(n), fd(descriptor) {}
    std::atomic<int> state{kAlive};
    const int32_t number;
    const int fd;
  };
  static_assert(std::atomic<int>::is_always_lock_free);

  // Reloads when nothing waits for it any more; lock_ must be held.
  void reloadIfDue();

  // The slot of the connection the current thread serves; a signal handler reads it.
  static thread_local Slot* currentSlot_;

  std::mutex lock_;
  std::list<Slot> slots_;       // guarded by lock_; one per place
  int32_t count_ = 0;           // guarded by lock_
  int32_t nextNumber_ = 0;      // guarded by lock_
  bool reloadPending_ = false;  // guarded by lock_
};
