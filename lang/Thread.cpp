// Thread: detached system threads that own and delete their thread object.
#include "Thread.h"

#include <pthread.h>
#include <signal.h>

namespace {

void* runAndDelete(void* arg) {
  std::unique_ptr<Thread> thread(static_cast<Thread*>(arg));
  thread->run();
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

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  int result = pthread_create(&id, &attributes, runAndDelete, thread.get());
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (result == 0) thread.release();  // the new thread owns it now
  return result;
}
