// UsageError: a command line the client cannot make sense of.
#pragma once

#include <string>

#include "lang/Exception.h"

class UsageError : public Exception {
 public:
  explicit UsageError(const std::string& text) : Exception("%s", text.c_str()) {}
};
