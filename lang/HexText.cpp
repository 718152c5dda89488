// HexText: digit values, fixed-width hexadecimal numbers and UTF-8 sequences.
#include "lang/HexText.h"

namespace HexText {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int32_t numberAt(std::string_view text, size_t pos, size_t count) {
  // Subtracting instead of adding pos and count avoids wraparound: for 5 characters, pos 3 and
  // count 3, 3 exceeds 2 and gives -1.
  if (pos > text.size() || count > text.size() - pos) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    int digit = digitValue(text[pos + i]);
    if (digit < 0) return -1;
    // "1F" gives 1, then 1 * 16 + 15 = 31.
    value = value * 16 + digit;
  }
  return value;
}

void appendDigits(std::string& out, uint32_t value, int count) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Starts at the highest wanted digit: 0x2F with count 2 shifts by 4, then 0, and appends "2F".
  // Higher digits are dropped.
  for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void appendUtf8(std::string& out, int32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    // 0x20AC becomes the bytes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace HexText
