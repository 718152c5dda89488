// catchConfigError: the message and help text of the failure a configuration check throws.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "config/ConfigError.h"
#include "support/ThrownMessage.h"

struct CaughtConfigError {
  std::string text;
  std::string help;  // empty for an Exception that is no ConfigError
};

// Runs `body`; what it throws, or "(nothing thrown)" when it throws nothing.
template <typename Body>
CaughtConfigError catchConfigError(Body&& body) {
  std::unique_ptr<Exception> thrown = thrownBy(std::forward<Body>(body));
  if (thrown == nullptr) return {"(nothing thrown)", ""};
  auto* withHelp = dynamic_cast<ConfigError*>(thrown.get());
  return {thrown->text(), withHelp != nullptr ? withHelp->help.str() : std::string()};
}
