// JsonValue: one JSON value as the server's status document sends it, read strictly.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  // Reads a whole document. Throws Exception "invalid JSON at byte N" for anything
  // that is not JSON, nested deeper than 64 levels included.
  static JsonValue parse(std::string_view text);

  JsonValue() = default;

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::kNull; }
  // The value when it has that type, else `fallback`.
  double number(double fallback = 0) const { return type_ == Type::kNumber ? number_ : fallback; }
  std::string text(const std::string& fallback = "") const { return type_ == Type::kString ? text_ : fallback; }
  bool boolean(bool fallback = false) const { return type_ == Type::kBool ? boolean_ : fallback; }
  // The items of an array (none for other types).
  const std::vector<JsonValue>& items() const { return items_; }
  // The member `key` of an object; a null value when there is none.
  const JsonValue& operator[](const std::string& key) const;

 private:
  // The value that starts at `at` (after blanks); `at` ends after it.
  static JsonValue readValue(std::string_view text, size_t& at, int depth);
  static std::string readString(std::string_view text, size_t& at);

  Type type_ = Type::kNull;
  double number_ = 0;
  bool boolean_ = false;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};
