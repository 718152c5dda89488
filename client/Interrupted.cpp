// Interrupted: the user pressed Ctrl-C (or the client got SIGTERM) during a dialogue.
#include "client/Interrupted.h"

#include <csignal>

namespace {

volatile sig_atomic_t signalled = 0;

extern "C" void onSignal(int) {
  if (signalled < 100) signalled = signalled + 1;
}

}  // namespace

void Interrupted::install() {
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked calls return with EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted::requested() { return signalled != 0; }

int Interrupted::count() { return signalled; }

void Interrupted::check() {
  if (requested()) throw new Interrupted();
}
