// ConfigEditor: the configuration editor: a posted form applied under the
// administrator's password, the configuration file merged with the new values, the
// drive speed menus and the configuration summary page.
#include "web/ConfigEditor.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "BuildSettings.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "config/ConfigLine.h"
#include "config/ToolRules.h"
#include "config/WriterEntry.h"
#include "lang/Boolean.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/HtmlText.h"
#include "lang/InPlaceFile.h"
#include "lang/Integer.h"
#include "lang/Log.h"
#include "lang/String.h"

namespace {

constexpr const char* kMedia[] = {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
static_assert(sizeof kMedia / sizeof kMedia[0] == WriterEntry::kMediaCount);

bool keyIs(const std::string& key, const String& name) { return strcasecmp(key.c_str(), name.toCString()) == 0; }

// Items the editor never writes into the configuration file.
bool neverWritten(const ConfigItem& item) { return item.name.equals("gracetime") || item.name.equals("password"); }

// A POST starts from the file values, so that only what it posts can change, and
// every item's editor value is its file value again afterwards, whatever happened
// on the way.
class EditorReset {
 public:
  explicit EditorReset(Config& config) : config_(config) { reset(); }
  ~EditorReset() { reset(); }
  EditorReset(const EditorReset&) = delete;
  EditorReset& operator=(const EditorReset&) = delete;

 private:
  void reset() {
    for (ConfigItem* item : config_.items()) {
      ConfigTable::copyFileToEditor(*item);
      item->setEditorMessage("");
    }
  }

  Config& config_;
};

// True when the reader takes `line` to set `item` to its file value already, so the
// administrator's own way of writing it can stay.
bool holdsFileValue(const std::string& line, const ConfigItem& item) {
  std::string key;
  std::string value;
  if (!parseConfigLine(line, key, value)) return false;
  try {
    const Object& file = item.fileValue();
    if (item.isBoolean()) return ConfigTable::parseBoolean(value.c_str()) == static_cast<const Boolean&>(file).value();
    if (item.isInteger()) return ConfigTable::parseInteger(value.c_str()) == static_cast<const Integer&>(file).value();
    return ConfigItem::lineText(file) == value;
  } catch (Exception* e) {
    // A value that does not parse as the item's type is not the item's value.
    std::unique_ptr<Exception> owned(e);
    return false;
  }
}

}  // namespace

std::string ConfigEditor::redMessage(const std::string& text) {
  return "<font color=\"#FF0000\">" + text + "</font>";
}

const std::string* ConfigEditor::Form::posted(const ConfigItem& item) const {
  auto found = values.find(item.name.str());
  return found == values.end() ? nullptr : &found->second;
}

const std::string* ConfigEditor::Form::error(const std::string& name) const {
  auto found = errors.find(name);
  return found == errors.end() ? nullptr : &found->second;
}

std::vector<std::pair<std::string, std::string>> ConfigEditor::parseFields(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == '\n' || text[i] == ' ')) i++;
    if (i >= n) break;
    if (text[i] == '=') {
      while (i < n && text[i] != '\n') i++;
      continue;
    }
    size_t start = i;
    while (i < n && text[i] != '\n' && text[i] != ' ' && text[i] != '=') i++;
    std::string name(text.substr(start, i - start));
    while (i < n && text[i] == ' ') i++;
    if (i >= n || text[i] != '=') continue;
    i++;
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = n;
    fields.emplace_back(std::move(name), std::string(text.substr(i, end - i)));
    i = end;
  }
  return fields;
}

void ConfigEditor::readForm(const Config& config, const std::string& text, Form& form) {
  std::vector<std::pair<std::string, std::string>> fields = parseFields(text);
  Log& log = theLog();
  if (log.tracing("POST")) {
    std::string names;
    for (const auto& field : fields) names += (names.empty() ? "" : " ") + field.first;
    log.trace("POST", "%s", names.c_str());
  }
  for (const auto& [name, value] : fields) {
    if (name == "newPassword") {
      form.newPassword = value;
      form.changePassword = true;
      continue;
    }
    if (name == "newPassword2") {
      form.newPassword2 = value;
      form.changePassword = true;
      continue;
    }
    ConfigItem* item = config.findItem(name.c_str());
    if (item == nullptr) continue;
    if (item->name.equals("password")) {
      form.password = value;
      continue;
    }
    // A refused value stays in the form, so that the page shows what was typed.
    form.values[item->name.str()] = value;
    std::string error;
    std::string reason = refusal(*item, value, &error);
    if (reason.empty()) {
      form.errors.erase(item->name.str());
      continue;
    }
    form.errors[item->name.str()] = reason;
  }
  if (form.errors.empty()) return;
  // The error of the first field that stayed refused.
  std::string firstError;
  for (const auto& [name, value] : fields) {
    const ConfigItem* item = config.findItem(name.c_str());
    if (item == nullptr || form.error(item->name.str()) == nullptr) continue;
    refusal(*item, form.values[item->name.str()], &firstError);
    break;
  }
  std::string names;
  for (const auto& [name, reason] : form.errors) names += (names.empty() ? "" : ", ") + HtmlText::escape(name);
  form.message = redMessage("<i18n>Nothing was saved.</i18n> <i18n>Correct the marked fields:</i18n> " + names);
  throw new Exception("%s", firstError.c_str());
}

std::string ConfigEditor::refusal(const ConfigItem& item, const std::string& value, std::string* error) {
  auto refused = [&](std::string text, const char* reason) {
    *error = std::move(text);
    return std::string(reason);
  };
  if (item.isBoolean()) {
    try {
      ConfigTable::parseBoolean(value.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      return refused(owned->text(), "<i18n>Only on or off.</i18n>");
    }
    return "";
  }
  if (item.isInteger()) {
    // The reader takes nothing for 0: a cleared field would turn every client away.
    if (value.find_first_not_of(' ') == std::string::npos) {
      return refused("invalid integer <" + value + ">", "<i18n>A number is needed here.</i18n>");
    }
    try {
      ConfigTable::parseInteger(value.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      size_t digits = value.find_first_not_of(' ');
      if (value[digits] == '-') digits++;
      bool allDigits = digits < value.size() && value.find_first_not_of("0123456789", digits) == std::string::npos;
      return refused(owned->text(), allDigits ? "<i18n>Too large a number.</i18n>"
                                              : "<i18n>Digits only, without blanks or separators.</i18n>");
    }
    return "";
  }
  // The value becomes one line of the configuration file, which the reader takes in
  // pieces of kMaxLine: no control character may split or end it.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) {
      return refused(std::string("invalid character in ") + item.name.toCString(),
                     "<i18n>No control characters such as tabs or line breaks.</i18n>");
    }
  }
  if (static_cast<size_t>(item.name.length()) + 1 + value.size() > static_cast<size_t>(ConfigLineReader::kMaxLine)) {
    return refused(std::string(item.name.toCString()) + " too long",
                   "<i18n>Too long for a line of the configuration file.</i18n>");
  }
  return "";
}

std::string ConfigEditor::savedMessage(bool reloadPending, int32_t open, int32_t level) {
  const std::string saved = "<strong class=\"saved\"><i18n>Saved.</i18n></strong> ";
  if (reloadPending) {
    return saved + "<i18n>It takes effect when the last client connection ends. Open now:</i18n> " + std::to_string(open);
  }
  if (level >= 100) return redMessage("<i18n>Saved, but the server cannot use it: see the message at the top.</i18n>");
  return saved + "<i18n>The server uses it now.</i18n>";
}

bool ConfigEditor::samePassword(std::string_view a, std::string_view b) {
  size_t longest = a.size() > b.size() ? a.size() : b.size();
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < longest; i++) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

bool ConfigEditor::acceptablePassword(std::string_view password) {
  if (password.size() < kMinPasswordLength) return false;
  for (unsigned char c : password) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void ConfigEditor::checkPassword(Config& config, Form& form) {
  std::string stored = config.file().readPassword();
  // An unreadable password file gives the installation's placeholder, and an empty
  // file gives nothing: neither may ever open the editor.
  bool real = !stored.empty() && stored != TRV_INITIAL_ADMIN_PASSWORD;
  if (!samePassword(form.password, stored) || !real) {
    form.message = redMessage("<i18n>Invalid password</i18n>");
    throw new WrongPassword;
  }
  if (!form.changePassword) return;
  if (!samePassword(form.newPassword, form.newPassword2)) {
    form.message = redMessage("<i18n>Do not match</i18n>");
    throw new Exception("Do not match");
  }
  if (!acceptablePassword(form.newPassword)) {
    form.message = redMessage("<i18n>At least 8 printable characters</i18n>");
    throw new Exception("Password too short");
  }
}

std::map<std::string, std::string> ConfigEditor::refusedTools(const Config& config, const Form& form) {
  auto dir = [&](ConfigKey key) {
    const std::string* posted = form.posted(config.getItem(key));
    return posted != nullptr ? *posted : ConfigItem::lineText(config.getItem(key).fileValue());
  };
  ToolRules::Places places{dir(ConfigKey::spoolDir), config.homeDir, dir(ConfigKey::logDir), dir(ConfigKey::exportDir),
                           dir(ConfigKey::httpDir)};
  std::map<std::string, std::string> refused;
  for (const auto& [name, value] : form.values) {
    std::string reason = ToolRules::refusal(config, name, value, places);
    if (!reason.empty()) refused[name] = reason;
  }
  return refused;
}

void ConfigEditor::post(Config& config, const std::string& text, Form& form) {
  EditorReset reset(config);
  readForm(config, text, form);
  checkPassword(config, form);
  // Only the administrator learns what the rule found on the machine.
  std::map<std::string, std::string> tools = refusedTools(config, form);
  if (!tools.empty()) {
    std::string first;
    std::string said;
    for (const auto& [name, reason] : tools) {
      std::string refused = name + " " + form.values[name] + " is refused: " + reason;
      if (first.empty()) first = refused;
      said += (said.empty() ? "" : "; ") + HtmlText::escape(refused);
      form.errors[name] = HtmlText::escape(reason);
    }
    form.message = redMessage("<i18n>Nothing was saved.</i18n> " + said);
    throw new Exception("%s", first.c_str());
  }
  if (form.changePassword) config.file().writePassword(form.newPassword);
  for (const auto& [name, value] : form.values) {
    ConfigItem* item = config.findItem(name.c_str());
    if (item != nullptr) ConfigTable::setEditorText(*item, value.c_str());
  }
  // Values that never reached the file are not saved: the next save of any form
  // would write them unasked, the next load would drop them.
  std::vector<std::pair<ConfigItem*, std::unique_ptr<Object>>> before;
  for (ConfigItem* item : config.items()) {
    before.emplace_back(item, ConfigItem::copyOf(item->fileValue()));
    ConfigTable::copyEditorToFile(*item);
  }
  std::string why;
  try {
    writeConfigFile(config, &why);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    for (auto& [item, value] : before) item->setFileValue(std::move(value));
    const char* what = owned->message.startsWith("Cannot open")
                           ? "<i18n>Nothing was saved: the configuration file cannot be read.</i18n>"
                           : "<i18n>Nothing was saved: the configuration file cannot be written.</i18n>";
    form.message = redMessage(std::string(what) + " (" + HtmlText::escape(why.empty() ? owned->text() : why) + ")");
    throw owned.release();
  }
  config.message().set(95, String::tmp.append("Reload config pending"), "Close all connections to TRVserver!");
}

std::string ConfigEditor::mergeConfigText(const Config& config, std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The line the reader takes for `name`, or the commented sample "#" + name.
  auto find = [&lines](const String& name, bool commented) -> int64_t {
    std::string key;
    std::string value;
    for (size_t i = 0; i < lines.size(); i++) {
      const std::string& line = lines[i];
      bool comment = !line.empty() && line[0] == '#';
      if (comment != commented) continue;
      if (!parseConfigLine(commented ? std::string_view(line).substr(1) : std::string_view(line), key, value)) {
        continue;
      }
      if (keyIs(key, name)) return static_cast<int64_t>(i);
    }
    return -1;
  };
  std::vector<std::string> moved;
  for (ConfigItem* item : config.items()) {
    if (neverWritten(*item)) continue;
    std::string line = item->name.str() + "=" + ConfigItem::lineText(item->fileValue());
    int64_t at = find(item->name, false);
    if (at >= 0) {
      if (item->name.str().starts_with("device.")) {
        // Speed 0 ("-") says the drive does not write the medium: the line stays,
        // or the detected speed would come back with the next load.
        lines.erase(lines.begin() + at);
        moved.push_back(line);
      } else if (!holdsFileValue(lines[static_cast<size_t>(at)], *item)) {
        lines[static_cast<size_t>(at)] = line;
      }
      continue;
    }
    if (ConfigItem::sameValue(item->fileValue(), item->defaultValue())) continue;
    // Set by a line that is not in this file: the root companion's. A copy here
    // would make that line "already set" at the next load.
    if (item->lineNo.load() >= 0) continue;
    int64_t sample = find(item->name, true);
    if (sample >= 0) {
      lines[static_cast<size_t>(sample)] = line;
    } else {
      moved.push_back(line);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  for (const std::string& line : moved) out += line + "\n";
  return out;
}

void ConfigEditor::writeConfigFile(const Config& config, std::string* why) {
  const std::string& path = config.file().path();
  std::string text;
  struct stat before = {};
  {
    auto cannotOpen = [&] {
      if (why != nullptr) *why = "cannot read " + path + ": " + std::strerror(errno);
      return new Exception("Cannot open %s", path.c_str());
    };
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file || ::fstat(::fileno(file.get()), &before) != 0) throw cannotOpen();
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;) text.append(block, n);
    if (std::ferror(file.get())) throw cannotOpen();
  }
  std::string merged = mergeConfigText(config, text);
  try {
    InPlaceFile::write(path, merged);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kState, String::tmp.append(owned->text()));
    if (why != nullptr) *why = owned->text();
    throw new Exception("Cannot write %s", path.c_str());
  }
  // Where root may rename in the directory the file is a new one: it keeps the owner
  // the old one had, so the server's account can still rewrite it.
  struct stat after = {};
  if (::geteuid() == 0 && ::lstat(path.c_str(), &after) == 0 &&
      (after.st_uid != before.st_uid || after.st_gid != before.st_gid)) {
    if (giveRegularFile(AT_FDCWD, path.c_str(), before.st_uid, before.st_gid) != 0) {
      theLog().writef(Log::kState, "Cannot give %s back to uid %d", path.c_str(), static_cast<int>(before.st_uid));
    }
  }
}

std::string ConfigEditor::speedSelect(const Config& config, const WriterEntry& entry, const char* medium,
                                      const Form* form) {
  std::string key = entry.deviceKey + "." + medium;
  ConfigItem& item = config.getItem(ConfigKey::named(key.c_str()));
  if (!item.isInteger()) throw new Exception("Integer expected");
  const std::string* posted = form != nullptr && form->error(key) == nullptr ? form->posted(item) : nullptr;
  int32_t current = posted != nullptr ? ConfigTable::parseInteger(posted->c_str())
                                      : static_cast<const Integer&>(item.editorValue()).value();
  bool dvdWriting = key.find(".DVD-") != std::string::npos || key.find(".DVD+") != std::string::npos;
  std::string menu = "<select name=\"" + key + "\" size=\"1\"><option value=\"0\">-</option>";
  auto option = [&menu, current](int32_t s) {
    std::string n = std::to_string(s);
    menu += std::string("<option") + (s == current ? " selected" : "") + " value=\"" + n + "\">" + n + "x</option>";
  };
  // A speed the list does not offer (a 16x DVD writer's own) is offered in its
  // place: a menu showing "-" would post 0, and the drive would lose the medium.
  bool offered = current <= 0;
  for (int32_t s = 1; s <= 64; s++) {
    if (s > 2 && s % 2 != 0) continue;
    if (s > 16 && s % 4 != 0) continue;
    if (s > 32 && std::string_view(medium) == "DVD") continue;
    if (s > 8 && dvdWriting) continue;
    if (!offered && current < s) option(current);
    offered = offered || current <= s;
    option(s);
  }
  if (!offered) option(current);
  return menu + "</select>\n";
}

std::string ConfigEditor::speedTable(const Config& config, const Form* form) {
  static const std::string kCell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
  std::shared_ptr<const std::vector<WriterEntry>> writers = config.writers().snapshot();
  std::string rows;
  for (size_t i = 0; i < writers->size(); i++) {
    const WriterEntry& entry = (*writers)[i];
    rows += "<tr>" + kCell + std::to_string(i + 1) + "</td>" + kCell + HtmlText::escape(entry.description) + "</td>";
    for (const char* medium : kMedia) rows += kCell + speedSelect(config, entry, medium, form) + "</td>";
    rows += "</tr>";
  }
  return rows;
}

std::string ConfigEditor::summary(Config& config) {
  std::string dump;
  {
    // The plain fields and the writer table are rewritten by a reload.
    std::lock_guard<std::mutex> guard(config.editLock);
    dump = config.file().buildText(true);
  }
  // The section headings are read in the reader's language.
  std::string marked;
  for (size_t at = 0;;) {
    size_t open = dump.find("<h2>", at);
    size_t close = open == std::string::npos ? open : dump.find("</h2>", open);
    if (close == std::string::npos) {
      marked += dump.substr(at);
      break;
    }
    marked += dump.substr(at, open + 4 - at) + "<i18n>" + dump.substr(open + 4, close - open - 4) + "</i18n></h2>";
    at = close + 5;
  }
  return "<h1># <i18n>Configuration of</i18n> TRVserver</h1>\n\n" + marked;
}
