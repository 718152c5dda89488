// ToolVersions: the tools' version texts under their lock.
#include "config/ToolVersions.h"

#include "lang/Exception.h"

std::string ToolVersions::get(const char* tool) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = versions_.find(tool);
  return found != versions_.end() ? found->second : std::string();
}

// The names are fixed by the map's initialiser: this only overwrites, so an unknown name adds
// nothing and throws a heap-allocated Exception that the catcher must free.
void ToolVersions::set(const char* tool, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = versions_.find(tool);
  if (found == versions_.end()) throw new Exception("unknown tool %s", tool);
  found->second = text;
}
