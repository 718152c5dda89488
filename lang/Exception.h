// Exception: the one error type, created on the heap and thrown as a pointer.
//
// Throw:  throw new Exception("cannot open %s", path);
// Catch only at a boundary, straight into an owner:
//     catch (Exception* e) { std::unique_ptr<Exception> owned(e); ... }
#pragma once

#include "String.h"

class Exception {
 public:
  // The message is the formatted text, cut to at most 4095 characters.
  explicit Exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Copies the text of a tmp chain and frees it.
  explicit Exception(String* message);
  virtual ~Exception() = default;
  Exception(const Exception&) = delete;
  Exception& operator=(const Exception&) = delete;

  const char* text() const { return message.toCString(); }

  String message;
};
