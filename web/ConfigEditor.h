// ConfigEditor: the configuration editor: a posted form applied under the
// administrator's password, the configuration file merged with the new values, the
// drive speed menus and the configuration summary page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/Exception.h"

class Config;
class ConfigItem;
struct WriterEntry;

class ConfigEditor {
 public:
  // Shortest administrator password the editor accepts.
  static constexpr size_t kMinPasswordLength = 8;

  // Thrown by post() when the form's administrator password is not the one of the
  // password file: "Invalid password". The web server slows the peer down for it.
  class WrongPassword : public Exception {
   public:
    WrongPassword() : Exception("%s", "Invalid password") {}
  };

  // One POST's form, owned by its request. The items' own editor values change only
  // once the password has been checked, under the edit lock; the page of the POST is
  // built from this copy, so that no other visitor sees what was posted. The
  // password fields are kept apart and never shown.
  struct Form {
    // The posted text of each item the form names, under the item's own name; a
    // later assignment to the same item wins.
    std::map<std::string, std::string> values;
    std::string password;
    bool changePassword = false;  // newPassword or newPassword2 was posted
    std::string newPassword;
    std::string newPassword2;
    // What the page says beside the password field.
    std::string message;
    // Why each refused field was refused, under the item's name: the text the page
    // shows at the field.
    std::map<std::string, std::string> errors;

    // The posted text of `item`, nullptr when the form did not name it.
    const std::string* posted(const ConfigItem& item) const;
    // Why the posted value of `name` was refused, nullptr when it was not.
    const std::string* error(const std::string& name) const;
  };

  // The assignments of a decoded form body, in order: a name runs to a line feed,
  // blank or "="; a name not followed by "=" (after blanks) is dropped, a line that
  // starts with "=" is skipped; the value runs from after the "=" to the line feed.
  static std::vector<std::pair<std::string, std::string>> parseFields(std::string_view text);

  // Reads the decoded form `text` into `form` and applies it: every posted value is
  // checked against its item before anything else, and when one is refused nothing
  // is saved: each refused field gets its reason in form.errors, form.message names
  // them, and the first one's error leaves ("invalid boolean", "invalid integer
  // <value>", "invalid character in <name>", "<name> too long"). Then the password:
  // WrongPassword; a password change: "Do not match", "Password too short";
  // then the program paths and argument keys (refusedTools: "<name> <value> is
  // refused: <reason>", each field marked the same way); then the password file's
  // error of a password change. With the right password every posted value becomes
  // the item's file value, the configuration file is merged ("Cannot open " /
  // "Cannot write " + file, after which the file values are what they were and
  // form.message says that nothing was saved) and the server message "Reload config
  // pending" is raised. Every item's editor value is its file value again
  // afterwards. The caller holds config.editLock and requests the reload after
  // releasing it.
  static void post(Config& config, const std::string& text, Form& form);

  // Why `value` cannot be the value of `item`, as the page says it at the field; in
  // `error` the text the refusal is reported with. Empty when the value will do.
  static std::string refusal(const ConfigItem& item, const std::string& value, std::string* error);

  // What the page of a saved form says: when the server will use the new values,
  // given whether its reload waits for connections (`open` of them) and the server
  // message's level after the reload.
  static std::string savedMessage(bool reloadPending, int32_t open, int32_t level);

  // `text` (the configuration file) with every item's line set to its file value:
  // an item's line is found by the reader's own key rule (leading blanks, the whole
  // key, any letter case) and rewritten in place unless it sets that value already;
  // a drive speed line moves to the end, speed 0 ("-") included; an item the file does
  // not name is written only when its value is not the default and no line of the
  // root companion sets it, over its commented sample line when the file has one,
  // else at the end.
  static std::string mergeConfigText(const Config& config, std::string text);
  // Merges the configuration file so that it holds either its old text or the new
  // one, never a mixture. On failure `why`, when given, gets the system's reason.
  static void writeConfigFile(const Config& config, std::string* why = nullptr);

  // The drop-down menu of one writer's speed for `medium` ("CD", "CD-R", ...), with
  // the posted value selected when `form` names the item; a value the medium's list
  // lacks is offered among them. Throws
  // key + " does not exist" and "Integer expected".
  static std::string speedSelect(const Config& config, const WriterEntry& entry, const char* medium,
                                 const Form* form);
  // The rows of the drive speed table: number, description and one menu per medium.
  static std::string speedTable(const Config& config, const Form* form);
  // What replaces "<!-- config -->" on /config.html: a heading and the settings in
  // effect, in their sections.
  static std::string summary(Config& config);

  // `text` as the editor's red message beside a field.
  static std::string redMessage(const std::string& text);
  // The program paths and argument keys that `form` posts and the rule of
  // config/ToolRules.h refuses, by item name, each with its reason; judged against
  // the directories that the form would leave in effect.
  static std::map<std::string, std::string> refusedTools(const Config& config, const Form& form);

  // True when the two texts are equal; the time taken depends on their lengths only.
  static bool samePassword(std::string_view a, std::string_view b);
  // At least kMinPasswordLength characters, each a printable ASCII character.
  static bool acceptablePassword(std::string_view password);

 private:
  static void readForm(const Config& config, const std::string& text, Form& form);
  static void checkPassword(Config& config, Form& form);
};
