// NameCodec: the escapes of protocol level 4 for command arguments and listed names.
#include "client/NameCodec.h"

#include <cstdint>

#include "lang/HexText.h"

namespace {

// Writes the percent sign and the byte as two hex digits, so a blank (0x20) becomes "%20".
void appendEscape(std::string& out, unsigned char c) {
  out += '%';
  HexText::appendDigits(out, c, 2);
}

}  // namespace

std::string NameCodec::encodeArgument(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // The percent sign has to be escaped too: a name that really contains "%41" goes out as
    // "%2541", otherwise it would read as an escape for "A".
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
      // The long form is tried first, as "%u0041" takes six characters; if its digits do not
      // parse, the two-digit form gets its turn.
      if (i + 1 < encoded.size() && encoded[i + 1] == 'u') {
        code = HexText::numberAt(encoded, i + 2, 4);
        length = 6;
      }
      if (code < 0) {
        code = HexText::numberAt(encoded, i + 1, 2);
        length = 3;
      }
      // Code 0 is not decoded, so "%00" stays as three characters and puts no NUL into the name.
      if (code > 0) {
        HexText::appendUtf8(out, code);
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
    // Blank and "%" pass unchanged, unlike in encodeArgument, so this result is for reading and
    // cannot be turned back into the bytes.
    if (c < 0x20 || c == 0x7F) {
      appendEscape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}
