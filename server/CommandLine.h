// CommandLine: the words of one writer-protocol command and their decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Pure text work, with no connection behind it, so that hostile lines can be fed to it
// directly.
class CommandLine {
 public:
  // The command word and at most four arguments; later words are not kept.
  static constexpr int32_t kMaxWords = 5;
  static constexpr size_t kMaxWordLength = 2047;

  CommandLine() = default;

  // Splits `line` at blanks (runs of blanks count as one, leading ones are skipped)
  // into at most kMaxWords words of at most kMaxWordLength bytes each.
  void split(std::string_view line);
  // Decodes the arguments 1 to 4 in place for the client's protocol level.
  void decodeArguments(int32_t protocol, bool useUTF8);

  // Number of words found, the command word included.
  int32_t count() const { return count_; }
  int32_t argumentCount() const { return count_ > 0 ? count_ - 1 : 0; }
  // Word `index`; "" past the last word.
  const std::string& word(int32_t index) const;
  std::string& mutableWord(int32_t index) { return words_[index]; }
  // The words joined by single blanks.
  std::string join() const;

  // Argument decoding. Up to level 3 a backslash makes the next character literal and
  // "\_" stands for a blank; from level 4 on "%XX" and "%uXXXX" give character codes,
  // written as UTF-8 above 127 when `useUTF8` is on, else as one byte when below 256;
  // a code 0, a code that fits nowhere and a "%" that starts no escape give "_".
  static std::string decode(std::string_view word, int32_t protocol, bool useUTF8);
  // The form of a file name in HINT lines: valid two- and three-byte UTF-8 sequences
  // count as one character each, other bytes as themselves; characters outside
  // 33-126 and "%" are written "%XX", or "%uXXXX" above 255.
  static std::string encodeName(std::string_view name);

  // True when a component of `path` (between "/" characters) is exactly "..".
  static bool hasDotDotComponent(std::string_view path);
  // A whole decimal number with an optional leading "-", within the range of int64.
  static bool parseDecimal(std::string_view text, int64_t& value);
  // A whole octal number without sign.
  static bool parseOctal(std::string_view text, int64_t& value);

 private:
  std::string words_[kMaxWords];
  int32_t count_ = 0;
};
