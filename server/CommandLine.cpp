// CommandLine: the words of one writer-protocol command and their decoding.
#include "server/CommandLine.h"

#include <limits>

#include "lang/HexText.h"

namespace {

// Turns one raw command line into words, decodes them, and supplies text checks and conversions
// around that. The path of a command is split() first, which fills words_ and count_, then
// decodeArguments(), which rewrites the arguments in place; word() and join() give whatever form
// the words have at that moment. The static helpers keep no state. appendCode() is where decode()
// turns an escaped character code into bytes, and it yields "_" for a code the target form cannot
// hold.
void appendCode(std::string& out, int32_t code, bool useUTF8) {
  if (code <= 0) {
    out += '_';
  } else if (code <= 127) {
    out += static_cast<char>(code);
  } else if (useUTF8) {
    HexText::appendUtf8(out, code);
  } else if (code < 256) {
    out += static_cast<char>(code);
  } else {
    out += '_';
  }
}

}  // namespace

void CommandLine::split(std::string_view line) {
  count_ = 0;
  // Words left from a longer earlier line would otherwise stay reachable through mutableWord(),
  // which does not look at count_.
  for (auto& w : words_) w.clear();
  size_t pos = 0;
  while (count_ < kMaxWords) {
    while (pos < line.size() && line[pos] == ' ') pos++;
    if (pos >= line.size()) break;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ') end++;
    size_t length = end - pos;
    // Only the stored text is cut; pos moves on to the real end of the word, so the cut-off tail
    // does not turn up as a further argument.
    if (length > kMaxWordLength) length = kMaxWordLength;
    words_[count_++].assign(line.substr(pos, length));
    pos = end;
  }
}

void CommandLine::decodeArguments(int32_t protocol, bool useUTF8) {
  // Word 0 is left as it was sent. Decoding is not repeatable: a second run over the same words
  // would take "%2541" first to "%41" and then to "A".
  for (int32_t i = 1; i < count_; i++) words_[i] = decode(words_[i], protocol, useUTF8);
}

const std::string& CommandLine::word(int32_t index) const {
  // One shared empty string that is never destroyed, so the returned reference stays good even for
  // an index out of range. A reference to a real word changes with the next split().
  static const std::string* const kEmpty = new std::string;
  if (index < 0 || index >= count_) return *kEmpty;
  return words_[index];
}

std::string CommandLine::join() const {
  std::string out;
  for (int32_t i = 0; i < count_; i++) {
    if (i > 0) out += ' ';
    out += words_[i];
  }
  return out;
}

std::string CommandLine::decode(std::string_view word, int32_t protocol, bool useUTF8) {
  std::string out;
  out.reserve(word.size());
  if (protocol <= 3) {
    for (size_t i = 0; i < word.size(); i++) {
      char c = word[i];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (++i >= word.size()) break;  // a backslash at the end is dropped
      // The increment above has already stepped onto the escaped character, so "a\_b" gives "a b"
      // and a doubled backslash gives one.
      out += word[i] == '_' ? ' ' : word[i];
    }
    return out;
  }
  for (size_t i = 0; i < word.size(); i++) {
    char c = word[i];
    if (c != '%') {
      out += c;
      continue;
    }
    int32_t code;
    // The four-digit form is tried first. When it does not fit, the two-digit test below decides.
    if (i + 1 < word.size() && word[i + 1] == 'u' && (code = HexText::numberAt(word, i + 2, 4)) >= 0) {
      appendCode(out, code, useUTF8);
      // Five here and the loop's own step pass the six characters of "%uXXXX"; the shorter form
      // needs two.
      i += 5;
    } else if ((code = HexText::numberAt(word, i + 1, 2)) >= 0) {
      appendCode(out, code, useUTF8);
      i += 2;
    } else {
      // Only the "%" is replaced; the characters after it are read as ordinary text, so "%zz"
      // becomes "_zz".
      out += '_';
    }
  }
  return out;
}

std::string CommandLine::encodeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    auto b0 = static_cast<unsigned char>(name[i]);
    int32_t code = b0;
    size_t used = 1;
    if (b0 >= 0xC0 && b0 < 0xE0 && i + 1 < name.size()) {
      auto b1 = static_cast<unsigned char>(name[i + 1]);
      if ((b1 & 0xC0) == 0x80) {
        // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9, written below as "%" and two digits. A lead
        // byte without its continuation byte keeps used at 1 and goes out as itself.
        code = ((b0 & 0x1F) << 6) | (b1 & 0x3F);
        used = 2;
      }
    } else if (b0 >= 0xE0 && b0 < 0xF0 && i + 2 < name.size()) {
      auto b1 = static_cast<unsigned char>(name[i + 1]);
      auto b2 = static_cast<unsigned char>(name[i + 2]);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
        // E2 82 AC gives 0x20AC, which takes the "%u" form. Three bytes carry at most 16 bits, so
        // four digits are enough.
        code = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
        used = 3;
      }
    }
    i += used;
    if (code >= 33 && code <= 126 && code != '%') {
      out += static_cast<char>(code);
    } else if (code <= 255) {
      out += '%';
      HexText::appendDigits(out, static_cast<uint32_t>(code), 2);
    } else {
      out += "%u";
      HexText::appendDigits(out, static_cast<uint32_t>(code), 4);
    }
  }
  return out;
}

bool CommandLine::hasDotDotComponent(std::string_view path) {
  size_t pos = 0;
  // pos may equal the size, so an empty path or the empty part after a final "/" is looked at
  // once; the step past end then finishes the loop. "a/.." is found, while "a..b" and "..." are
  // not.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(pos, end - pos) == "..") return true;
    pos = end + 1;
  }
  return false;
}

bool CommandLine::parseDecimal(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    i++;
  }
  if (i >= text.size()) return false;
  uint64_t v = 0;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (; i < text.size(); i++) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    // Checked before the step, so that no length of digits can wrap around.
    auto digit = static_cast<uint64_t>(c - '0');
    // With v at 922337203685477580 a next digit 7 still fits, but 8 makes the right side one
    // smaller and is refused. The limit is the same for both signs, so the lowest int64 is refused
    // too.
    if (v > (limit - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // Written only on success; after a false return the caller's value is unchanged.
  value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

bool CommandLine::parseOctal(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    if (v > (std::numeric_limits<int64_t>::max() >> 3)) return false;
    v = v * 8 + (c - '0');
  }
  value = v;
  return true;
}
