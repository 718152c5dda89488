// ConfigLineReader: the line syntax of the configuration file.
#include "config/ConfigLine.h"

#include <cstring>

bool parseConfigLine(std::string_view line, std::string& key, std::string& value) {
  key.clear();
  value.clear();
  // The text ends at a NUL as it does for the C string the line is read into.
  size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line[0] == '#') return false;

  size_t pos = 0;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  size_t keyStart = pos;
  while (pos < line.size() && line[pos] != '\n' && line[pos] != '\t' && line[pos] != ' ' && line[pos] != '=') {
    ++pos;
  }
  key.assign(line.substr(keyStart, pos - keyStart));
  while (pos < line.size() && (line[pos] == '\t' || line[pos] == ' ' || line[pos] == '=')) ++pos;
  size_t end = line.size();
  while (end > pos && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  value.assign(line.substr(pos, end - pos));
  return !key.empty() || !value.empty();
}

bool ConfigLineReader::next(std::string& key, std::string& value) {
  char buffer[kMaxLine + 1];
  while (true) {
    // A piece ends after a newline or after kMaxLine characters, as fgets reads it;
    // the length is counted here because a NUL may stand inside it.
    int32_t length = 0;
    int c = 0;
    while (length < kMaxLine && (c = std::getc(stream_)) != EOF) {
      buffer[length++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    if (length == 0) return false;
    ++lineNo_;
    if (parseConfigLine(std::string_view(buffer, static_cast<size_t>(length)), key, value)) return true;
  }
}
