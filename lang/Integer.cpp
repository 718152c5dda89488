// Integer: a typed signed 32-bit value.
#include "Integer.h"

#include <cstring>
#include <string>

#include "String.h"

// Recognizes its own class name and otherwise asks the base class, and gives the value as decimal
// text.
bool Integer::instanceOf(const char* className) const {
  return (className != nullptr && std::strcmp(className, "Integer") == 0) || Object::instanceOf(className);
}

String* Integer::toString() const { return String::makeTemporary(std::to_string(value_)); }
