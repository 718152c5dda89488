// Integer: a typed signed 32-bit value.
#pragma once

#include <cstdint>

#include "Object.h"

// Wraps an int32_t as an Object, so that code holding an Object can test and print it.
class Integer : public Object {
 public:
  explicit Integer(int32_t value) : value_(value) {}
  int32_t value() const { return value_; }

  bool instanceOf(const char* className) const override;
  String* toString() const override;

 private:
  int32_t value_;
};
