// Fuzz harness of the configuration editor's texts: a posted form is split into
// assignments, and a configuration file of any bytes is merged with the file values;
// the merge must take any bytes and end in a line feed.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "config/Config.h"
#include "web/ConfigEditor.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

Config& fuzzConfig() {
  static Config* config = [] {
    char pattern[] = "/tmp/trv-fuzz-form-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/config") << "logLevel = 3\n";
    std::ofstream(dir + "/password") << "fuzz-password\n";
    auto* made = new Config(dir + "/config");
    Config::setFileText(made->getItem("verify"), "off");
    return made;
  }();
  return *config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, value] : ConfigEditor::parseFields(text)) {
    require(!name.empty() && name.find_first_of("\n =") == std::string::npos);
    require(value.find('\n') == std::string::npos);
  }
  std::string merged = ConfigEditor::mergeConfigText(fuzzConfig(), std::string(text));
  require(!merged.empty() && merged.back() == '\n');
  return 0;
}
