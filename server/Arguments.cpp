// Arguments: the checked forms of a command's argument words.
#include "server/Arguments.h"

#include <climits>

#include "lang/ControlCharacters.h"
#include "lang/Exception.h"

void Arguments::checkPath(const std::string& path) {
  if (CommandLine::hasDotDotComponent(path)) throw new Exception("file name contains /../");
}

void Arguments::checkDiscName(const std::string& path) {
  checkPath(path);
  // The log and the records write such bytes as "_", a disc's directory could not:
  // a newline would split the name for every program that lists the disc.
  if (hasControlCharacter(path)) throw new Exception("file name contains control character");
}

const std::string& Arguments::path(int32_t index) const {
  checkPath(word(index));
  return word(index);
}

const std::string& Arguments::discName(int32_t index) const {
  checkDiscName(word(index));
  return word(index);
}

int64_t Arguments::size(int32_t index) const {
  int64_t value = 0;
  if (!CommandLine::parseDecimal(word(index), value) || value < 0 || value > INT32_MAX) {
    throw new Exception("missing or invalid argument");
  }
  return value;
}

int64_t Arguments::decimal(int32_t index) const {
  int64_t value = 0;
  if (!CommandLine::parseDecimal(word(index), value)) throw new Exception("missing or invalid argument");
  return value;
}

int32_t Arguments::mode(int32_t index) const {
  int64_t value = 0;
  if (!CommandLine::parseOctal(word(index), value) || value > 07777) {
    throw new Exception("missing or invalid argument");
  }
  return static_cast<int32_t>(value);
}
