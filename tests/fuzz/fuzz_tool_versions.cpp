// Fuzz harness of the version lines of mpg123, sox and cdrdao: any line gives either
// nothing or one word of that line, without blanks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reload/Environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The tools' output arrives line by line.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    for (std::string (*read)(const std::string&) :
         {Environment::mpg123Version, Environment::soxVersion, Environment::cdrdaoVersion}) {
      std::string version = read(line);
      if (version.empty()) continue;
      if (version.find_first_of(" \t") != std::string::npos || line.find(version) == std::string::npos) std::abort();
    }
  }
  return 0;
}
