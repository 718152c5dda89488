// ConfigError: a configuration or environment failure that carries a help text.
//
// The reload turns it into the server message: `message` becomes the message the
// web pages show and `help` their help, either a help page path below the web
// directory (such as "/config/tools.html") or an HTML hint.
#pragma once

#include <string>

#include "lang/Exception.h"
#include "lang/String.h"

class ConfigError : public Exception {
 public:
  // Copies the text of a tmp chain and frees it.
  ConfigError(String* message, const char* help);
  ConfigError(const std::string& message, const std::string& help);

  String help;
};
