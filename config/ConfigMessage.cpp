// ConfigMessage: the server message under its lock.
#include "config/ConfigMessage.h"

#include "lang/String.h"

void ConfigMessage::set(int32_t level, String* text, const char* help) {
  // Owned before the level test, so that a text turned away by the early return is consumed as
  // well.
  TmpString owned(text);
  std::lock_guard<std::mutex> guard(lock_);
  // An equal level is turned away too: of two messages at 80, the first stays until something
  // clears it.
  if (level <= level_) return;
  text_ = owned ? owned->str() : std::string();
  help_ = help != nullptr ? help : "";
  level_ = level;
}

int32_t ConfigMessage::get(std::string* text, std::string* help) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (text != nullptr) *text = text_;
  if (help != nullptr) *help = help_;
  return level_;
}

int32_t ConfigMessage::level() const {
  std::lock_guard<std::mutex> guard(lock_);
  return level_;
}

void ConfigMessage::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  text_.clear();
  help_.clear();
  level_ = 0;
}

void ConfigMessage::clearForReload() {
  std::lock_guard<std::mutex> guard(lock_);
  // The word "pending" removes a message at any level, so one at 95 goes when its text has that
  // word and stays when it does not.
  if (level_ > 99 || text_.find("pending") != std::string::npos) {
    text_.clear();
    help_.clear();
    level_ = 0;
  }
}

void ConfigMessage::enterErrorState(const std::string& text, const std::string& help) {
  std::lock_guard<std::mutex> guard(lock_);
  // The first error wins; a warning at 80 is replaced here, text and help together.
  if (level_ > 99) return;
  text_ = text;
  help_ = help;
  level_ = 100;
}

std::string ConfigMessage::addLineError(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (level_ > 99) return "";
  // A warning that is already shown stays, with its help page; the error follows it.
  text_ += text;
  level_ = 100;
  return text_;
}
