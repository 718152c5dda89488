// JsonValue: one JSON value as the server's status document sends it, read strictly.
#include "client/JsonValue.h"

#include <cstdlib>
#include <cstring>

#include "lang/Exception.h"

namespace {

// Bounds the recursion of readValue(), so deeply nested input cannot exhaust the stack. The
// outermost value has depth 0: 65 nested arrays are read, and a value inside the innermost is
// refused.
constexpr int kMaxDepth = 64;

// Throws a pointer, so handlers must catch `Exception*`. Bytes are counted from 0. As it does not
// return, code after a failed check can rely on the condition.
[[noreturn]] void invalid(size_t at) { throw new Exception("invalid JSON at byte %zu", at); }

void skipBlanks(std::string_view text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the position by value, so the caller moves on by itself. "00e9" gives 233; an error names
// the offending digit, or the start when fewer than four characters remain.
unsigned readHex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) invalid(at);
  unsigned value = 0;
  for (size_t i = 0; i < 4; ++i) {
    int d = hexDigit(text[at + i]);
    if (d < 0) invalid(at + i);
    value = value * 16 + static_cast<unsigned>(d);
  }
  return value;
}

// Writes one to four bytes, the lead byte first and then six bits in each following byte. 0xE9
// becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). The largest code readString() can form is
// 0x10FFFF, which fits the last form.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool takeWord(std::string_view text, size_t& at, const char* word) {
  size_t n = std::strlen(word);
  // Compares only as many characters as the word has and leaves `at` alone on a mismatch. For
  // "truex" the word is taken, and the stray x is refused by whoever reads on.
  if (text.substr(at, n) != word) return false;
  at += n;
  return true;
}

}  // namespace

// A missing key gives a shared null value instead of an error, so lookups can be chained. The
// static object keeps that reference valid. Among duplicate keys the first one wins.
const JsonValue& JsonValue::operator[](const std::string& key) const {
  static const JsonValue kNull;
  for (const auto& [name, value] : members_) {
    if (name == key) return value;
  }
  return kNull;
}

JsonValue JsonValue::parse(std::string_view text) {
  size_t at = 0;
  JsonValue value = readValue(text, at, 0);
  skipBlanks(text, at);
  // Only blanks may follow the value; "1 2" is refused at byte 2.
  if (at != text.size()) invalid(at);
  return value;
}

std::string JsonValue::readString(std::string_view text, size_t& at) {
  // `at` is on the opening quote.
  std::string out;
  ++at;
  for (;;) {
    if (at >= text.size()) invalid(at);
    char c = text[at];
    if (c == '"') {
      ++at;
      return out;
    }
    // Control characters must come escaped. Without the cast, bytes of UTF-8 text could compare as
    // negative and be refused.
    if (static_cast<unsigned char>(c) < 0x20) invalid(at);
    if (c != '\\') {
      out += c;
      ++at;
      continue;
    }
    if (++at >= text.size()) invalid(at);
    char e = text[at++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned code = readHex4(text, at);
        at += 4;
        // Characters above 0xFFFF come as two escapes. For D83D and DE00 the code is 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and 6 skips the second escape. If the second is no low
        // half, `at` stays before it and it is read on its own.
        if (code >= 0xD800 && code < 0xDC00 && text.substr(at, 2) == "\\u") {
          unsigned low = readHex4(text, at + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 6;
          }
        }
        // A lone half of a pair stands for no character.
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        appendUtf8(out, code);
        break;
      }
      default:
        invalid(at - 1);
    }
  }
}

// Leaves `at` right behind the value; blanks after it are the caller's to skip. Containers call
// this again for their contents, one level deeper.
JsonValue JsonValue::readValue(std::string_view text, size_t& at, int depth) {
  if (depth > kMaxDepth) invalid(at);
  skipBlanks(text, at);
  if (at >= text.size()) invalid(at);
  JsonValue value;
  char c = text[at];
  if (c == '{' || c == '[') {
    bool object = c == '{';
    value.type_ = object ? Type::kObject : Type::kArray;
    ++at;
    skipBlanks(text, at);
    // The empty container is settled here, so the loop may insist on an element after each comma:
    // "[1,]" is refused because "]" starts no value.
    if (at < text.size() && text[at] == (object ? '}' : ']')) {
      ++at;
      return value;
    }
    for (;;) {
      skipBlanks(text, at);
      if (object) {
        if (at >= text.size() || text[at] != '"') invalid(at);
        std::string key = readString(text, at);
        skipBlanks(text, at);
        if (at >= text.size() || text[at] != ':') invalid(at);
        ++at;
        // Members keep the order of the document, duplicates included.
        value.members_.emplace_back(std::move(key), readValue(text, at, depth + 1));
      } else {
        value.items_.push_back(readValue(text, at, depth + 1));
      }
      skipBlanks(text, at);
      if (at >= text.size()) invalid(at);
      if (text[at] == ',') {
        ++at;
        continue;
      }
      if (text[at] != (object ? '}' : ']')) invalid(at);
      ++at;
      return value;
    }
  }
  if (c == '"') {
    value.type_ = Type::kString;
    value.text_ = readString(text, at);
    return value;
  }
  if (takeWord(text, at, "true")) {
    value.type_ = Type::kBool;
    value.boolean_ = true;
    return value;
  }
  if (takeWord(text, at, "false")) {
    value.type_ = Type::kBool;
    return value;
  }
  if (takeWord(text, at, "null")) return value;
  // A number: -?digits[.digits][e[+-]digits]
  size_t start = at;
  if (at < text.size() && text[at] == '-') ++at;
  size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  // Whatever is no other value ends up here, so a stray character is reported where it stands, and
  // so is a minus without digits.
  if (at == digits) invalid(start);
  if (at < text.size() && text[at] == '.') {
    size_t fraction = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == fraction) invalid(at);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    size_t exponent = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == exponent) invalid(at);
  }
  value.type_ = Type::kNumber;
  // A string_view need not end in NUL as strtod() requires, hence the copy. The checks above have
  // settled the form, so "inf" or hex numbers do not get this far.
  value.number_ = std::strtod(std::string(text.substr(start, at - start)).c_str(), nullptr);
  return value;
}
