// Connections: the count of writer-protocol connections, their numbers and the
// reload that waits for the last of them.
#include "reload/Connections.h"

#include <sys/socket.h>

#include "lang/Log.h"
#include "reload/Rebuild.h"

thread_local Connections::Slot* Connections::currentSlot_ = nullptr;

Connections& Connections::instance() {
  static Connections* connections = new Connections;
  return *connections;
}

Connections::Place::Place(int fd) : connections_(Connections::instance()) {
  {
    std::lock_guard<std::mutex> guard(connections_.lock_);
    connections_.count_++;
    number_ = connections_.nextNumber_++;
    slot_ = connections_.slots_.emplace(connections_.slots_.end(), number_, fd);
  }
  outer_ = currentSlot_;
  currentSlot_ = &*slot_;
}

Connections::Place::~Place() {
  {
    std::lock_guard<std::mutex> guard(connections_.lock_);
    if (slot_->state.load() != Slot::kGivenBack) connections_.count_--;
    connections_.slots_.erase(slot_);
    connections_.reloadIfDue();
  }
  currentSlot_ = outer_;
}

void Connections::reloadIfDue() {
  if (!reloadPending_ || count_ != 0) return;
  loadConfigurationAndRebuild();
  reloadPending_ = false;
}

void Connections::requestReload() {
  std::lock_guard<std::mutex> guard(lock_);
  reloadPending_ = true;
  reloadIfDue();
}

int32_t Connections::count() {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

bool Connections::reloadIsPending() {
  std::lock_guard<std::mutex> guard(lock_);
  return reloadPending_;
}

void Connections::threadEnding() {
  if (currentSlot_ != nullptr) currentSlot_->state.store(Slot::kEnded);
}

void Connections::reclaimEnded() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Slot& slot : slots_) {
    int ended = Slot::kEnded;
    if (!slot.state.compare_exchange_strong(ended, Slot::kGivenBack)) continue;
    count_--;
    // The client learns that nobody serves it any longer; the descriptors stay with
    // the dead thread's objects, so no number is reused under them.
    if (slot.fd >= 0) ::shutdown(slot.fd, SHUT_RDWR);
    theLog().writef(Log::kError, "connection %d ended with its thread: its place is free", slot.number);
  }
  reloadIfDue();
}
