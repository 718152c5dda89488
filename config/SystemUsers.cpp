// SystemUsers: lookups in the colon-separated account files of the machine.
#include "config/SystemUsers.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "config/ConfigTable.h"
#include "lang/CFile.h"
#include "lang/Exception.h"

std::string SystemUsers::lookupColonFile(const char* path, int keyField, const char* key, int answerField) {
  CFile file(std::fopen(path, "r"));
  if (!file) return "";
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
    std::string_view line(buffer);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Splits at each colon and keeps empty fields, so positions stay fixed: "audio::63:" gives
    // "audio", "", "63" and "". The last field has no colon after it and ends the loop.
    while (true) {
      size_t colon = line.find(':', start);
      // The views point into the buffer, which the next fgets overwrites; the answer is therefore
      // copied into a string before returning.
      fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (keyField < static_cast<int>(fields.size()) && fields[static_cast<size_t>(keyField)] == key) {
      // The first matching line decides: when it is too short to have the answer field, the result
      // is "" and no later line is tried.
      return answerField < static_cast<int>(fields.size()) ? std::string(fields[static_cast<size_t>(answerField)])
                                                           : std::string();
    }
  }
  return "";
}

int32_t SystemUsers::getGroupId(const char* name) {
  std::string id = lookupColonFile("/etc/group", 0, name, 2);
  if (id.empty()) throw new Exception("Unknown group: %s", name);
  // An id field that is not a number, or exceeds the signed 32-bit range, makes parseInteger()
  // throw its own error.
  return ConfigTable::parseInteger(id.c_str());
}

int32_t SystemUsers::getUserId(const char* name) {
  std::string id = lookupColonFile("/etc/passwd", 0, name, 2);
  if (id.empty()) throw new Exception("Unknown user: %s", name);
  return ConfigTable::parseInteger(id.c_str());
}

std::string SystemUsers::getGroupName(int32_t id) {
  // The lookup compares text, so the id is searched for in its decimal form, and the same text
  // serves as the answer when no line matches.
  std::string number = std::to_string(id);
  std::string name = lookupColonFile("/etc/group", 2, number.c_str(), 0);
  return name.empty() ? number : name;
}

std::string SystemUsers::getUserName(int32_t id) {
  std::string number = std::to_string(id);
  std::string name = lookupColonFile("/etc/passwd", 2, number.c_str(), 0);
  return name.empty() ? number : name;
}
