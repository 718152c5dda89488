// ToolVersions: the version texts of the outside tools, which the environment
// checks find and the about page shows.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

// Any thread may read or set them.
class ToolVersions {
 public:
  ToolVersions() = default;
  ToolVersions(const ToolVersions&) = delete;
  ToolVersions& operator=(const ToolVersions&) = delete;

  // `tool` is one of "cdrdao", "cdrecord", "dvd+rw-tools", "mkisofs", "mpg123",
  // "ogg123", "sox"; "" for another name.
  std::string get(const char* tool) const;
  // Throws "unknown tool " + `tool` for another name.
  void set(const char* tool, const std::string& text);

 private:
  mutable std::mutex lock_;  // guards versions_
  std::map<std::string, std::string, std::less<>> versions_ = {
      {"cdrdao", ""}, {"cdrecord", "cdrecord"}, {"dvd+rw-tools", ""}, {"mkisofs", "mkisofs"},
      {"mpg123", ""},  {"ogg123", ""},           {"sox", ""}};
};
