// Boolean: truth values and the parser of the configuration's truth words.
#include "Boolean.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "Exception.h"
#include "String.h"

// Carries a truth value as an Object and turns configuration words into a bool; the parser is
// static and touches no instance.
bool Boolean::instanceOf(const char* className) const {
  return (className != nullptr && std::strcmp(className, "Boolean") == 0) || Object::instanceOf(className);
}

String* Boolean::toString() const { return String::makeTemporary(value_ ? "true" : "false"); }

bool Boolean::parseBoolean(const char* text) {
  std::string word(text != nullptr ? text : "");
  // For " On\t" begin is 1 and end is 2, which leaves "On". Null or blank text becomes an empty
  // word, matches neither list and throws.
  size_t begin = word.find_first_not_of(" \t");
  size_t end = word.find_last_not_of(" \t");
  word = begin == std::string::npos ? std::string() : word.substr(begin, end - begin + 1);
  for (const char* yes : {"1", "on", "true"})
    if (strcasecmp(word.c_str(), yes) == 0) return true;
  for (const char* no : {"0", "off", "false"})
    if (strcasecmp(word.c_str(), no) == 0) return false;
  throw new Exception("invalid boolean");
}
