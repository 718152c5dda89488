// Interrupted: the user pressed Ctrl-C (or the client got SIGTERM) during a dialogue.
#pragma once

#include "lang/Exception.h"

class Interrupted : public Exception {
 public:
  Interrupted() : Exception("interrupted") {}

  // Catches SIGINT and SIGTERM without restarting system calls, so that a wait or a
  // send of the connection returns and can end the dialogue in order.
  static void install();
  static bool requested();
  // How many signals have come: a job cancels at the first and leaves at the second.
  static int count();
  // Throws an Interrupted when a signal has come.
  static void check();
};
