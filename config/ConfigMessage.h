// ConfigMessage: the server message that the web pages and the writer clients show:
// a text, its help (a help page's path or an HTML hint) and its level.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class String;

// Levels in use: 80 a warning (a tool copy out of date), 95 a reload pending, 100
// and above the configuration error state, in which the writer queues and the
// spool store are not built. Any thread may read or set it.
class ConfigMessage {
 public:
  ConfigMessage() = default;
  ConfigMessage(const ConfigMessage&) = delete;
  ConfigMessage& operator=(const ConfigMessage&) = delete;

  // Consumes `text`; replaces text, help and level only when `level` is higher than
  // the current level.
  void set(int32_t level, String* text, const char* help);
  // The level, and (when the pointers are given) copies of the text and the help.
  int32_t get(std::string* text, std::string* help) const;
  int32_t level() const;
  // Empties the message and sets its level to 0.
  void clear();

  // The start of a reload: an error or a "pending" message goes; a warning stays.
  void clearForReload();
  // The configuration error state: `text` and `help` become the message unless one
  // of level 100 is there already.
  void enterErrorState(const std::string& text, const std::string& help);
  // The error of a bad line of a configuration file, after any warning shown: only
  // the first of a load is kept. The whole message when it was kept, else "".
  std::string addLineError(const std::string& text);

 private:
  mutable std::mutex lock_;  // guards the three below
  std::string text_;
  std::string help_;
  int32_t level_ = 0;
};
