// ServerRefusal: a command answered with an ERR line; the message is the server's text.
#pragma once

#include <string>

#include "lang/Exception.h"

class ServerRefusal : public Exception {
 public:
  explicit ServerRefusal(const std::string& text) : Exception("%s", text.c_str()) {}
};
