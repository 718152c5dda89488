// Thread: the base of every thread object; start() runs it detached and deletes it after.
#pragma once

#include <memory>

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  virtual ~Thread() = default;
  virtual void run() {}

  // Runs `thread` in a new detached system thread that deletes it when run()
  // returns. Returns the thread library's result; on a non-zero result no thread was
  // made and the object is deleted here. The new thread blocks SIGHUP and SIGTERM:
  // those are handled by the main thread.
  static int start(std::unique_ptr<Thread> thread);
};
