// StringBuffer: a growable byte buffer that grows in steps of its increment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class String;

class StringBuffer {
 public:
  StringBuffer() : StringBuffer(0, 16) {}
  StringBuffer(int32_t capacity, int32_t increment);
  StringBuffer(const StringBuffer& other);
  explicit StringBuffer(const char* text);
  // Copies the characters of `s`; with `deleteIt` the String (a heap String) is deleted after.
  StringBuffer(String* s, bool deleteIt);
  StringBuffer& operator=(const StringBuffer& other);
  ~StringBuffer();

  int32_t length() const { return static_cast<int32_t>(chars_.size()); }
  int32_t capacity() const { return capacity_; }

  // The character at `index`, sign-extended from its byte; throws on a bad index.
  int32_t charAt(int32_t index) const;
  void setCharAt(int32_t index, int32_t c);
  // A new heap buffer, owned by the caller, with [beginIndex, endIndex).
  StringBuffer* substring(int32_t beginIndex, int32_t endIndex) const;

  void insert(int32_t index, char c);
  void insert(int32_t index, int32_t value);
  void insert(int32_t index, int64_t value);
  void insert(int32_t index, const char* text);
  void insert(int32_t index, const char* text, int32_t offset, int32_t count);
  void append(std::string_view text);
  void append(char c);
  void deleteRange(int32_t start, int32_t end);
  void ensureCapacity(int32_t n);
  void clear() { chars_.clear(); }

  int32_t indexOf(const char* text, int32_t fromIndex = 0) const;
  int32_t lastIndexOf(const char* text) const;
  bool startsWith(const char* text) const;
  bool endsWith(const char* text) const;
  bool equals(const char* text) const;
  bool equalsIgnoreCase(const char* text) const;

  std::string_view view() const { return chars_; }
  const char* data() const { return chars_.c_str(); }

  // Process-wide statistics; updated without a lock, they only feed the instance warning.
  static int64_t constructedCount();
  static int32_t liveCount();

 private:
  friend class String;
  struct Untracked {};
  // A buffer that stays out of the statistics: the one inside String::tmp, built
  // during static initialisation before the log may be used.
  explicit StringBuffer(Untracked) : capacity_(0), increment_(16), tracked_(false) {}

  void checkIndex(const char* op, int32_t index) const;
  static void countConstruction();

  std::string chars_;
  int32_t capacity_;
  int32_t increment_;
  bool tracked_ = true;
};
