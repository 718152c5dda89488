// ReplyLine: one line the server sends, split into its line word and its text.
#pragma once

#include <string>
#include <string_view>

class ReplyLine {
 public:
  enum class Kind {
    kOk,        // the final success of a command
    kError,     // the final failure of a command
    kInfo,
    kHint,
    kNumbered,  // writer status and disc questions, word is a decimal number
    kOther,     // tool output (CDRECORD, MKISOFS, TRVverify) and anything unknown
  };

  // Splits at the first blank; a trailing carriage return is dropped.
  static ReplyLine parse(std::string_view line);

  bool isFinal() const { return kind == Kind::kOk || kind == Kind::kError; }

  Kind kind = Kind::kOther;
  std::string word;
  std::string text;
  int number = -1;  // for kNumbered
};
