// thrownBy and thrownMessage: the Exception a piece of test code throws, caught into an owner.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "lang/Exception.h"

// Runs `body`; the Exception it throws, now owned by the caller, or null when it
// throws none.
template <typename Body>
std::unique_ptr<Exception> thrownBy(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (Exception* e) {
    return std::unique_ptr<Exception>(e);
  }
  return nullptr;
}

// The message of the Exception that `body` throws, or `whenNone` when it throws none.
template <typename Body>
std::string thrownMessage(Body&& body, const std::string& whenNone = "") {
  std::unique_ptr<Exception> thrown = thrownBy(std::forward<Body>(body));
  return thrown != nullptr ? thrown->message.str() : whenNone;
}
