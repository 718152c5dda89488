// SystemUsers: the users and groups of the machine as /etc/passwd and /etc/group
// name them.
#pragma once

#include <cstdint>
#include <string>

class SystemUsers {
 public:
  // The ids throw "Unknown group: " + name and "Unknown user: " + name.
  static int32_t getGroupId(const char* name);
  static int32_t getUserId(const char* name);
  // The names give the number's decimal text when the number is unknown.
  static std::string getGroupName(int32_t gid);
  static std::string getUserName(int32_t uid);
  // Field `answerField` of the first line of `path` whose field `keyField` equals
  // `key` (fields separated by ":", counted from 0); "" when none or unreadable.
  static std::string lookupColonFile(const char* path, int keyField, const char* key, int answerField);
};
