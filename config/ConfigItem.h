// ConfigItem: one typed configuration setting with its default, editor, file and
// active values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lang/Object.h"
#include "lang/String.h"

// The four values are objects of one class (Boolean, Integer or String); the class
// of the active value is the item's type. A value is never changed in place: a new
// object replaces it and the replaced one is kept for the life of the item, so a web
// thread that read a value (or the characters of an active String) while a reload
// replaced it goes on using valid memory. An equal replacement is dropped, so the
// kept objects grow only with real changes.
class ConfigItem {
 public:
  // The other three values start as copies of `defaultValue`.
  ConfigItem(const char* name, std::unique_ptr<Object> defaultValue);
  ConfigItem(const ConfigItem&) = delete;
  ConfigItem& operator=(const ConfigItem&) = delete;
  ~ConfigItem();

  const String name;

  // References stay valid as long as the item (items live as long as their Config).
  const Object& defaultValue() const { return *default_; }
  const Object& editorValue() const { return *editor_.load(std::memory_order_acquire); }
  const Object& fileValue() const { return *file_.load(std::memory_order_acquire); }
  const Object& activeValue() const { return *active_.load(std::memory_order_acquire); }

  // `value` must be of the item's class.
  void setEditorValue(std::unique_ptr<Object> value) { replace(editor_, std::move(value)); }
  void setFileValue(std::unique_ptr<Object> value) { replace(file_, std::move(value)); }
  void setActiveValue(std::unique_ptr<Object> value) { replace(active_, std::move(value)); }

  bool isBoolean() const { return activeValue().instanceOf("Boolean"); }
  bool isInteger() const { return !isBoolean() && activeValue().instanceOf("Integer"); }
  bool isString() const { return !isBoolean() && !isInteger(); }

  // Feedback the configuration editor shows beside the item.
  std::string editorMessage() const;
  void setEditorMessage(std::string_view text);

  // The line of the main or root configuration file that set the item, -1 for none.
  std::atomic<int32_t> lineNo{-1};

  // A new object of the class and value of `value`.
  static std::unique_ptr<Object> copyOf(const Object& value);
  // Same class and same flag, number or text.
  static bool sameValue(const Object& a, const Object& b);
  // The text of a value in a configuration line: "on"/"off" for a Boolean, the
  // decimal number for an Integer, the text itself for a String.
  static std::string lineText(const Object& value);

 private:
  void replace(std::atomic<Object*>& slot, std::unique_ptr<Object> value);

  const std::unique_ptr<Object> default_;
  // Owned: deleted by the destructor, or kept in replaced_ once replaced.
  std::atomic<Object*> editor_;
  std::atomic<Object*> file_;
  std::atomic<Object*> active_;

  mutable std::mutex lock_;  // guards the two fields below and serialises replacements
  std::vector<std::unique_ptr<Object>> replaced_;
  std::string editorMessage_;
};
