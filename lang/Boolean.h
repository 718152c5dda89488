// Boolean: a typed truth value, and the parser of the configuration's truth words.
#pragma once

#include "Object.h"

class Boolean : public Object {
 public:
  explicit Boolean(bool value) : value_(value) {}
  bool value() const { return value_; }

  bool instanceOf(const char* className) const override;
  String* toString() const override;

  // "1", "on", "true" / "0", "off", "false" in any case, blanks and tabs around them
  // ignored; anything else throws Exception "invalid boolean".
  static bool parseBoolean(const char* text);

 private:
  bool value_;
};
