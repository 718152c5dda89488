// ConnectionLost: the server went away, or never answered, in the middle of a dialogue.
#pragma once

#include <string>

#include "lang/Exception.h"

class ConnectionLost : public Exception {
 public:
  explicit ConnectionLost(const std::string& text) : Exception("%s", text.c_str()) {}
};
