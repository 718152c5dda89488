// ConfigError: a configuration failure with a help text.
#include "config/ConfigError.h"

ConfigError::ConfigError(String* message, const char* help) : Exception(message), help(help) {}

ConfigError::ConfigError(const std::string& message, const std::string& help)
    : Exception("%s", message.c_str()), help(std::string_view(help)) {}
