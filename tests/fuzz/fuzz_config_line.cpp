// Fuzz harness of the configuration line syntax: the splitter and the reader
// must take any bytes, and what they give back must obey the syntax.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/ConfigLine.h"

namespace {

// Tests the syntax twice on the same bytes: first parseConfigLine takes the whole input as a
// single line, then a ConfigLineReader reads it as a file through a memory stream. Pairs from both
// ways must pass checkPair.
void require(bool condition) {
  if (!condition) std::abort();
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '='; }

// Only the start of a value is barred from '=', so "a = b" and "a=" pass while "= b" aborts.
void checkPair(const std::string& key, const std::string& value) {
  for (char c : key) require(c != ' ' && c != '\t' && c != '=' && c != '\n' && c != '\0');
  require(value.find('\0') == std::string::npos);
  if (!value.empty()) {
    require(!isSeparator(value.front()));
    require(value.back() != ' ' && value.back() != '\t');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string key;
  std::string value;
  if (parseConfigLine(text, key, value)) {
    require(!key.empty() || !value.empty());
    checkPair(key, value);
  } else {
    require(key.empty() && value.empty());
  }

  // fmemopen wants a writable pointer, and the copy must outlive the stream that reads from it.
  std::string copy(text);
  FILE* stream = fmemopen(copy.empty() ? nullptr : copy.data(), copy.size(), "r");
  if (stream == nullptr) return 0;
  ConfigLineReader reader(stream);
  int32_t lastLine = 0;
  while (reader.next(key, value)) {
    // Numbers must grow strictly but may skip, and the first is at least 1.
    require(reader.lineNo() > lastLine);
    require(key.size() + value.size() <= static_cast<size_t>(ConfigLineReader::kMaxLine));
    checkPair(key, value);
    lastLine = reader.lineNo();
  }
  std::fclose(stream);
  return 0;
}
