// Fuzz harness of the configuration editor's texts: a posted form is split into
// assignments, each value is judged for its item exactly as the item's parser takes
// it, the refused fields are marked on a page of the same bytes, and a
// configuration file of any bytes is merged with the file values; the merge must
// take any bytes and end in a line feed.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "config/Config.h"
#include "config/ConfigItem.h"
#include "lang/Exception.h"
#include "web/ConfigEditor.h"
#include "web/PageTemplate.h"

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
    ConfigTable::setFileText(made->getItem(ConfigKey::verify), "off");
    return made;
  }();
  return *config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ConfigEditor::Form form;
  for (const auto& [name, value] : ConfigEditor::parseFields(text)) {
    require(!name.empty() && name.find_first_of("\n =") == std::string::npos);
    require(value.find('\n') == std::string::npos);
    ConfigItem* item = fuzzConfig().findItem(name.c_str());
    if (item == nullptr) continue;
    std::string error;
    std::string reason = ConfigEditor::refusal(*item, value, &error);
    bool parsed = true;
    try {
      ConfigItem scratch(item->name.toCString(), ConfigItem::copyOf(item->fileValue()));
      ConfigTable::setEditorText(scratch, value.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      parsed = false;
    }
    // What the editor lets through, the item's parser takes.
    require(reason.empty() || !error.empty());
    if (reason.empty()) require(parsed);
    if (!reason.empty()) form.errors[name] = reason;
  }
  std::string page(text);
  PageTemplate::markFieldErrors(page, form);
  require(page.size() >= text.size());
  std::string merged = ConfigEditor::mergeConfigText(fuzzConfig(), std::string(text));
  require(!merged.empty() && merged.back() == '\n');
  return 0;
}
