// HTTPTokenizer: splits an HTTP request head into words and line ends.
#pragma once

#include <string>

class BufferedInputStream;

// ":" and "," are words of their own, blanks and control bytes separate words, and
// nothing is quoted. Words are at most kMaxWord bytes; the bytes after that start the
// next word.
class HTTPTokenizer {
 public:
  enum Token { kWord, kEndOfLine, kEndOfInput };
  static constexpr int kMaxWord = 1024;

  // `input` must outlive the tokenizer and support mark and reset.
  explicit HTTPTokenizer(BufferedInputStream& input) : input_(input) {}
  HTTPTokenizer(const HTTPTokenizer&) = delete;
  HTTPTokenizer& operator=(const HTTPTokenizer&) = delete;

  Token next();
  // The text of the last word.
  const std::string& text() const { return text_; }

 private:
  BufferedInputStream& input_;
  std::string text_;
};
