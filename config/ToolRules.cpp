// ToolRules: the program path rule and the options each argument key may not add.
#include "config/ToolRules.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "config/Config.h"
#include "config/ConfigError.h"
#include "config/ConfigItem.h"
#include "lang/SafePath.h"

namespace {

// The options of one tool through which its arguments name a device to write, a
// file to write or a program, in the forms its parser reads them.
struct Vocabulary {
  // Long names, refused whole or abbreviated to two letters or more, with one or two
  // dashes and with or without "=value".
  std::vector<const char*> names;
  // Words of the form name=value without a dash are options too (cdrecord).
  bool bareOptions = false;
  // First letters refused in any dashed word (growisofs takes -Z and -M followed by
  // the device it writes, as its own options before mkisofs sees the rest).
  const char* refusedFirstLetters = "";
  // A one-letter option that names a file to write, and the one-letter options
  // without a value that may come before it in one word: a single-dash word that is
  // no long option is read as such a cluster ("-Jo/etc/x" writes /etc/x).
  char fileLetter = '\0';
  const char* flagLetters = "";
  // Long options that would read as a cluster reaching fileLetter, and are not one.
  std::vector<const char*> longOptionsLikeClusters;
};

const Vocabulary& cdrecordWords() {
  static const Vocabulary words{{"dev", "msifile"}, true, "", '\0', "", {}};
  return words;
}

const Vocabulary& mkisofsWords() {
  static const Vocabulary words{
      {"output", "log-file", "jigdo-jigdo", "jigdo-template"},
      false,
      "MZ",
      'o',
      "DJLNRTUdfghlrvz",
      {"double", "follow-links", "force-rr", "ldots", "old-exclude", "old-root", "omit-period",
       "omit-version-number", "osx-double", "osx-hfs", "output-charset", "output-hfs-charset", "rock", "root",
       "root-info", "volid", "volset", "volset-seqno", "volset-size"}};
  return words;
}

const Vocabulary& cdrdaoWords() {
  static const Vocabulary words{{"device", "source-device", "datafile", "cddb-directory"}, false, "", '\0', "", {}};
  return words;
}

const Vocabulary* vocabularyOf(const std::string& key) {
  auto is = [&](const char* name) { return strcasecmp(key.c_str(), name) == 0; };
  if (is("cdrecordArgs") || is("overburnSupportArgs")) return &cdrecordWords();
  if (is("mkisofsArgs")) return &mkisofsWords();
  if (is("cdrdaoArgs")) return &cdrdaoWords();
  return nullptr;
}

bool hasLetter(const char* letters, char c) { return c != '\0' && std::strchr(letters, c) != nullptr; }

// Why `word` is refused by `words`, "" when it is not.
std::string wordRefusal(const Vocabulary& words, const std::string& word) {
  const std::string refused = word + " is an option that names a device, a file to write or a program";
  size_t dashes = word.rfind("--", 0) == 0 ? 2 : word.rfind('-', 0) == 0 ? 1 : 0;
  if (dashes == 0 && !(words.bareOptions && word.find('=') != std::string::npos)) return "";
  std::string body = word.substr(dashes);
  std::string name = body.substr(0, body.find('='));
  if (name.empty()) return "";
  for (const char* option : words.names) {
    std::string_view full(option);
    if (name == full || (name.size() >= 2 && full.starts_with(name))) return refused;
  }
  if (dashes > 0 && hasLetter(words.refusedFirstLetters, name[0])) return refused;
  if (dashes == 1 && words.fileLetter != '\0') {
    for (const char* option : words.longOptionsLikeClusters) {
      if (name == option) return "";
    }
    size_t i = 0;
    while (i < body.size() && hasLetter(words.flagLetters, body[i])) i++;
    if (i < body.size() && body[i] == words.fileLetter) return refused;
  }
  return "";
}

std::string argumentsRefusal(const Vocabulary& words, const std::string& value) {
  // Split as the process runner splits the value: at blanks and tabs, no quoting.
  size_t i = 0;
  while (i < value.size()) {
    size_t end = value.find_first_of(" \t", i);
    if (end == std::string::npos) end = value.size();
    if (end > i) {
      std::string reason = wordRefusal(words, value.substr(i, end - i));
      if (!reason.empty()) return reason;
    }
    i = end + 1;
  }
  return "";
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The directory as the kernel finds it, or as written when it cannot be resolved.
std::string realDirectory(const std::string& dir) {
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) != nullptr) return resolved;
  return withoutTrailingSlashes(dir);
}

bool below(const std::string& path, const std::string& dir) {
  return dir == "/" || path == dir || path.starts_with(dir + "/");
}

std::string programRefusal(const Config& config, const std::string& value, const ToolRules::Places& places) {
  std::string path = withoutTrailingSlashes(value);
  if (path.empty()) return "";
  SafePath::Result walk = SafePath::examine(path, ToolRules::trustedOwners(config));
  if (!walk.problem.empty()) return walk.problem;
  const std::pair<const char*, const std::string*> kept[] = {
      {"spoolDir", &places.spoolDir}, {"logDir", &places.logDir}, {"exportDir", &places.exportDir},
      {"httpDir", &places.httpDir}};
  std::string home = places.homeDir.empty() ? std::string() : realDirectory(places.homeDir);
  for (const std::string& place : walk.places) {
    for (const auto& [key, dir] : kept) {
      if (dir->empty()) continue;
      std::string real = realDirectory(*dir);
      if (below(place, real)) return place + " lies below " + key + " " + real;
    }
    if (!home.empty() && below(place, home) && !below(place, home + "/bin")) {
      return place + " lies below homeDir " + home + ", where only bin/ may hold programs";
    }
  }
  return "";
}

}  // namespace

ToolRules::Places ToolRules::activePlaces(const Config& config) {
  return {config.getActiveValue(ConfigKey::spoolDir).str(), config.homeDir,
          config.getActiveValue(ConfigKey::logDir).str(), config.getActiveValue(ConfigKey::exportDir).str(),
          config.getActiveValue(ConfigKey::httpDir).str()};
}

bool ToolRules::namesProgram(const std::string& key) {
  return key.size() > 4 && strcasecmp(key.c_str() + key.size() - 4, "Path") == 0;
}

bool ToolRules::isArgumentKey(const std::string& key) { return vocabularyOf(key) != nullptr; }

std::vector<uid_t> ToolRules::trustedOwners(const Config& config) {
  std::vector<uid_t> owners{0};
  if (config.startedAs > 0) owners.push_back(static_cast<uid_t>(config.startedAs));
  return owners;
}

std::string ToolRules::refusal(const Config& config, const std::string& key, const std::string& value,
                               const Places& places) {
  if (namesProgram(key)) return programRefusal(config, value, places);
  if (const Vocabulary* words = vocabularyOf(key)) return argumentsRefusal(*words, value);
  return "";
}

void ToolRules::checkActive(const Config& config) {
  Places places = activePlaces(config);
  for (ConfigItem* item : config.items()) {
    std::string key = item->name.str();
    if (!item->isString() || (!namesProgram(key) && !isArgumentKey(key))) continue;
    std::string value = ConfigItem::lineText(item->activeValue());
    std::string reason = refusal(config, key, value, places);
    if (!reason.empty()) {
      throw new ConfigError(key + " " + value + " is refused: " + reason,
                            namesProgram(key) ? "/config/tools.html" : "/config/options.html");
    }
  }
}
