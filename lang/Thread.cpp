// Thread: detached system threads that own and delete their thread object.
#include "Thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Connection threads come and go by the thousand. A thread on a stack of the
// system's own makes the C library give the stack's unused pages back at its end,
// which makes every other processor of the process flush its address cache: with
// many connections that flushing, not the serving, was the work. So the stacks are
// ours and kept for the next thread; the caller still sees a detached thread, and a
// reaper joins each finished thread before its stack is used again.
constexpr size_t kStackSize = 8 << 20;  // the system's default size
constexpr size_t kKeptStacks = 256;     // more are given back to the system

struct Stacks {
  std::mutex lock;  // guards everything below
  std::condition_variable finishedChanged;
  std::vector<void*> free;                            // regions ready for a thread
  std::vector<std::pair<pthread_t, void*>> finished;  // threads that returned, and their regions
  bool reaperStarted = false;
};

Stacks& stacks() {
  // Never destroyed: threads may still end while the process exits.
  static Stacks* s = new Stacks;
  return *s;
}

size_t guardSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// Keeps SIGTERM, which may end a thread on the spot, away while the pool's lock is
// held: a thread ended there would leave the lock taken for good.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGHUP);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A stack region with a guard page at its low end; nullptr when there is no memory.
void* takeRegion() {
  Stacks& s = stacks();
  {
    SignalsHeld held;
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.free.empty()) {
      void* region = s.free.back();
      s.free.pop_back();
      return region;
    }
  }
  void* region = ::mmap(nullptr, kStackSize + guardSize(), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  ::mprotect(region, guardSize(), PROT_NONE);
  return region;
}

void giveBack(void* region) {
  Stacks& s = stacks();
  {
    SignalsHeld held;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.free.size() < kKeptStacks) {
      s.free.push_back(region);
      return;
    }
  }
  ::munmap(region, kStackSize + guardSize());
}

void* reap(void*) {
  Stacks& s = stacks();
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    s.finishedChanged.wait(guard, [&] { return !s.finished.empty(); });
    std::vector<std::pair<pthread_t, void*>> done;
    done.swap(s.finished);
    guard.unlock();
    for (auto& [id, region] : done) {
      // Returns once the thread no longer runs on its stack.
      pthread_join(id, nullptr);
      giveBack(region);
    }
    guard.lock();
  }
  return nullptr;
}

struct Start {
  Thread* thread;
  void* region;
};

void* runAndDelete(void* arg) {
  Start start = *static_cast<Start*>(arg);
  delete static_cast<Start*>(arg);
  {
    std::unique_ptr<Thread> thread(start.thread);
    thread->run();
  }
  // A thread that a signal ends inside run() never comes here: its stack is not used
  // again, a loss only the rare thread ended that way costs.
  Stacks& s = stacks();
  SignalsHeld held;
  std::lock_guard<std::mutex> guard(s.lock);
  s.finished.emplace_back(pthread_self(), start.region);
  s.finishedChanged.notify_one();
  return nullptr;
}

}  // namespace

int Thread::start(std::unique_ptr<Thread> thread) {
  // The new thread inherits the mask in force here: SIGHUP goes to the main thread.
  // SIGTERM stays open, so that it can be aimed at one thread to end it; the handler
  // hands one sent to the whole process on to the main thread.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  int result = 0;
  {
    Stacks& s = stacks();
    SignalsHeld held;  // the reaper starts with SIGTERM blocked as well
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.reaperStarted) {
      pthread_attr_t attributes;
      pthread_attr_init(&attributes);
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
      pthread_t reaper;
      result = pthread_create(&reaper, &attributes, reap, nullptr);
      pthread_attr_destroy(&attributes);
      s.reaperStarted = result == 0;
    }
  }
  void* region = result == 0 ? takeRegion() : nullptr;
  if (result == 0 && region == nullptr) result = EAGAIN;
  if (result == 0) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, static_cast<char*>(region) + guardSize(), kStackSize);
    auto* start = new Start{thread.get(), region};
    pthread_t id;
    result = pthread_create(&id, &attributes, runAndDelete, start);
    pthread_attr_destroy(&attributes);
    if (result == 0) {
      thread.release();  // the new thread owns it now
    } else {
      delete start;
      giveBack(region);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}
