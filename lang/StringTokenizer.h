// StringTokenizer: splits a text at delimiter characters, one token per call.
#pragma once

#include <cstdint>
#include <string>

class StringTokenizer {
 public:
  StringTokenizer(const char* text, const char* delimiters);
  StringTokenizer(const StringTokenizer&) = delete;
  StringTokenizer& operator=(const StringTokenizer&) = delete;

  // A non-empty `newDelimiters` replaces the delimiter set first. The result points
  // into the tokenizer and stays valid as long as it does. Throws a
  // NoSuchElementException pointer when no token is left.
  const char* nextToken(const char* newDelimiters = "");
  bool hasMoreTokens() const;

 private:
  bool isDelimiter(char c) const;

  std::string text_;
  std::string work_;
  std::string delimiters_;
  size_t position_ = 0;
};
