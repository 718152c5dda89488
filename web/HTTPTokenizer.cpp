// HTTPTokenizer: splits an HTTP request head into words and line ends.
#include "web/HTTPTokenizer.h"

#include "lang/BufferedInputStream.h"

// Reads one token per call and keeps nothing between calls but the stream's position: each byte is
// read behind mark(1), so reset() can put back one that belongs to the next token.
HTTPTokenizer::Token HTTPTokenizer::next() {
  text_.clear();
  for (;;) {
    input_.mark(1);
    int c = input_.read();
    if (c == 13) {
      input_.mark(1);
      if (input_.read() != 10) input_.reset();
      return kEndOfLine;
    }
    if (c == 10) return kEndOfLine;
    if (c < 0) return kEndOfInput;
    if (c <= 32) continue;
    input_.reset();
    break;
  }
  for (int i = 0; i < kMaxWord; i++) {
    input_.mark(1);
    int ch = input_.read();
    if (ch < 0) {
      // A word cut short by the end of input is dropped, not returned.
      text_.clear();
      return kEndOfInput;
    }
    if (ch <= 32) {
      input_.reset();
      return kWord;
    }
    if (ch == ':' || ch == ',') {
      if (text_.empty()) {
        text_ += static_cast<char>(ch);
      } else {
        input_.reset();
      }
      return kWord;
    }
    text_ += static_cast<char>(ch);
  }
  return kWord;
}
