// TimeoutException: thrown as a pointer when a stream stays silent, or a peer
// unwilling to take bytes, beyond the time its reader or writer was given. The text
// is "timeout"; a caller that has something better to do than fail catches this
// kind, and lets every other Exception pass.
#pragma once

#include "Exception.h"

class TimeoutException : public Exception {
 public:
  TimeoutException() : Exception("%s", "timeout") {}
};
