// Control characters in texts that outside parties chose.
#include "lang/ControlCharacters.h"

namespace {

bool isControl(unsigned char c) { return c < 32 || c == 127; }

}  // namespace

bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (isControl(c)) return true;
  }
  return false;
}

std::string withoutControlCharacters(std::string text) {
  for (char& c : text) {
    if (isControl(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}
