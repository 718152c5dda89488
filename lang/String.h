// String: the text class of the whole system, with the String::tmp chain convention.
//
// A text built to be handed on starts at String::tmp:
//     log.write(Log::kError, String::tmp.append("Connection ")->append(n)->append(" accepted"));
// The first append makes a new heap String marked temporary; the receiver owns it
// and ends with String::free (or holds it in a TmpString, which does that).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Object.h"
#include "StringBuffer.h"

class String : public Object {
 public:
  // Never modified: appending to it yields a new temporary String.
  static String tmp;

  String();
  String(const String& other);
  // Takes over the buffer of a heap String and deletes it.
  explicit String(String* heapString);
  // A null text reads "<null>".
  String(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
  explicit String(std::string_view text);
  explicit String(const StringBuffer& buffer);
  // Takes ownership of a heap buffer without copying.
  explicit String(StringBuffer* heapBuffer);
  String& operator=(const String& other);
  ~String() override;

  // Each append returns the String it wrote to; on String::tmp that is a new heap String.
  String* append(char c);
  String* append(int32_t value);
  String* append(int64_t value);
  String* append(uint32_t value) { return append(static_cast<int64_t>(value)); }
  String* append(uint64_t value) { return append(static_cast<int64_t>(value)); }
  String* append(long long value) { return append(static_cast<int64_t>(value)); }
  String* append(unsigned long long value) { return append(static_cast<int64_t>(value)); }
  String* append(const char* text);
  String* append(std::string_view text);
  String* append(const std::string& text) { return append(std::string_view(text)); }
  String* append(const String& other);
  String* append(const String* other);

  void assign(const char* text);
  void assign(const String& other);
  // Swaps contents with a heap String (normally a tmp chain) and deletes it.
  void adopt(String* heapString);

  // Destroys a temporary String; any other String is left alone and logged.
  static void free(String* s);

  // NUL-terminated text owned by this String, valid until its next change.
  const char* toCString() const { return buffer_.data(); }
  std::string_view view() const { return buffer_.view(); }
  std::string str() const { return std::string(buffer_.view()); }
  int32_t length() const { return buffer_.length(); }
  bool isEmpty() const { return buffer_.length() == 0; }
  int32_t charAt(int32_t index) const { return buffer_.charAt(index); }
  bool isTemporary() const { return isTemporary_; }

  // New heap Strings (not temporary), owned by the caller.
  String* substring(int32_t beginIndex) const;
  String* substring(int32_t beginIndex, int32_t endIndex) const;

  int32_t indexOf(const char* text, int32_t fromIndex = 0) const { return buffer_.indexOf(text, fromIndex); }
  int32_t lastIndexOf(const char* text) const { return buffer_.lastIndexOf(text); }
  bool startsWith(const char* text) const { return buffer_.startsWith(text); }
  bool endsWith(const char* text) const { return buffer_.endsWith(text); }
  bool equals(const char* text) const { return buffer_.equals(text); }
  bool equals(const String& other) const { return view() == other.view(); }
  bool equalsIgnoreCase(const char* text) const { return buffer_.equalsIgnoreCase(text); }
  int compareIgnoreCase(const char* text) const;
  void stripTrailingSlashes();

  // A new heap String marked temporary, as if built by a String::tmp chain.
  static String* makeTemporary(std::string_view text);

  static String* valueOf(int32_t value);
  static String* valueOf(int64_t value);

  bool instanceOf(const char* className) const override;
  // A temporary copy: the caller may hand it on or free it like any tmp chain.
  String* toString() const override;

  // The deleter of TmpString.
  struct Free {
    void operator()(String* s) const { String::free(s); }
  };

 private:
  struct TmpMarker {};
  explicit String(TmpMarker)
      : buffer_(StringBuffer::Untracked{}), isTemporary_(false), magic_(kMagic) {}
  // The String an append writes to: this one, or a new temporary for String::tmp.
  String* target();

  static constexpr uint32_t kMagic = 0x12488421;
  StringBuffer buffer_;
  bool isTemporary_ = false;
  uint32_t magic_ = kMagic;
};

// Owner of a String handed over by a tmp chain; frees it with String::free.
using TmpString = std::unique_ptr<String, String::Free>;
