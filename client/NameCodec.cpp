// NameCodec: the escapes of protocol level 4 for command arguments and listed names.
#include "client/NameCodec.h"

#include <cstdint>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

void appendEscape(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of `count` hex digits at `text[pos]`, or -1.
int32_t hexNumber(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return -1;
  int32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    int digit = hexValue(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void appendUtf8(std::string& out, int32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string NameCodec::encodeArgument(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == '%' || c == 0x7F) {
      appendEscape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string NameCodec::decodeName(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  size_t i = 0;
  while (i < encoded.size()) {
    if (encoded[i] == '%') {
      int32_t code = -1;
      size_t length = 0;
      if (i + 1 < encoded.size() && encoded[i + 1] == 'u') {
        code = hexNumber(encoded, i + 2, 4);
        length = 6;
      }
      if (code < 0) {
        code = hexNumber(encoded, i + 1, 2);
        length = 3;
      }
      if (code > 0) {
        appendUtf8(out, code);
        i += length;
        continue;
      }
    }
    out += encoded[i];
    ++i;
  }
  return out;
}

std::string NameCodec::printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      appendEscape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}
