// Fuzz harness of the argument keys' rule: any bytes get a verdict, never a crash,
// and the verdict is the tools' own reading of the words: a value is refused
// exactly when one of its words alone is, so that no way of joining or spacing words
// slips an option past it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/Config.h"
#include "config/ToolRules.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Config config("/nonexistent/config");
  static const ToolRules::Places none;
  std::string value(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"cdrecordArgs", "mkisofsArgs", "cdrdaoArgs"}) {
    bool refused = !ToolRules::refusal(config, key, value, none).empty();
    bool wordRefused = false;
    size_t i = 0;
    while (i < value.size() && !wordRefused) {
      size_t end = value.find_first_of(" \t", i);
      if (end == std::string::npos) end = value.size();
      if (end > i) wordRefused = !ToolRules::refusal(config, key, value.substr(i, end - i), none).empty();
      i = end + 1;
    }
    require(refused == wordRefused);
    if (refused) require(!ToolRules::refusal(config, key, value + " -V x", none).empty());
  }
  return 0;
}
