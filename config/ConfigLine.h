// ConfigLineReader: reads files in the syntax of the configuration file, which the
// session info file of the spool store shares.
//
// One line: a "#" in the first column makes a comment (after blanks it does not);
// leading blanks and tabs are skipped; the key runs to the first NUL, newline,
// tab, blank or "="; any run of tabs, blanks and "=" separates it from the value;
// the value runs to the end of the line without its trailing blanks and tabs.
// Lines are read in pieces of at most 1023 characters, each counted as a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Splits one line (a trailing newline is allowed). False for a comment and for a
// line whose key and value are both empty; `key` and `value` are then empty.
bool parseConfigLine(std::string_view line, std::string& key, std::string& value);

class ConfigLineReader {
 public:
  static constexpr int32_t kMaxLine = 1023;

  // Reads `stream`, which stays the caller's and must outlive the reader.
  explicit ConfigLineReader(FILE* stream) : stream_(stream) {}
  ConfigLineReader(const ConfigLineReader&) = delete;
  ConfigLineReader& operator=(const ConfigLineReader&) = delete;

  // The next line that holds a key or a value, skipping comments and empty lines;
  // false at the end of the stream. `lineNo` counts every line read, from 1.
  bool next(std::string& key, std::string& value);
  int32_t lineNo() const { return lineNo_; }

 private:
  FILE* stream_;
  int32_t lineNo_ = 0;
};
