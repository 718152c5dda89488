// String: texts, the String::tmp chains and String::free.
#include "String.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include "Log.h"

// Built before every static object of default priority, in any translation unit, so
// that their initialisers may already start tmp chains; destroyed after them.
String String::tmp __attribute__((init_priority(101))){String::TmpMarker{}};

String::String() : buffer_(0, 16) {}

// The copy is not temporary even when `other` is: isTemporary_ keeps its default, so the copy's
// lifetime is that of its own scope or owner.
String::String(const String& other) : Object(other), buffer_(other.buffer_) {}

// Swaps the characters out instead of copying them, so `heapString` must come from new and is gone
// afterwards. Null gives an empty String here, unlike a null C text. The temporary mark is not
// taken over.
String::String(String* heapString) : buffer_(0, 16) {
  if (heapString != nullptr) {
    buffer_.chars_.swap(heapString->buffer_.chars_);
    buffer_.capacity_ = heapString->buffer_.capacity_;
    buffer_.increment_ = heapString->buffer_.increment_;
    delete heapString;
  }
}

String::String(const char* text) : buffer_(text != nullptr ? text : "<null>") {}

String::String(std::string_view text) : buffer_(0, 16) { buffer_.append(text); }

String::String(const StringBuffer& buffer) : buffer_(buffer) {}

String::String(StringBuffer* heapBuffer) : buffer_(0, 16) {
  if (heapBuffer != nullptr) {
    buffer_.chars_.swap(heapBuffer->chars_);
    buffer_.capacity_ = heapBuffer->capacity_;
    buffer_.increment_ = heapBuffer->increment_;
    delete heapBuffer;
  }
}

String& String::operator=(const String& other) {
  // String::tmp must stay empty, or chains would no longer start from nothing by convention.
  // isTemporary_ is not copied, since assigning a text does not change who owns the target.
  if (this != &other && this != &tmp) buffer_ = other.buffer_;
  return *this;
}

String::~String() {
  if (magic_ != kMagic) {
    theLog().write(Log::kError, "tried to free invalid String");
    return;
  }
  magic_ = 0;
}

// Each append reaches this once. The first append of a chain on String::tmp gets a fresh String
// and returns it, so later calls write to that one: tmp.append("a")->append("b") creates a single
// String.
String* String::target() {
  if (this != &tmp) return this;
  auto* fresh = new String();
  fresh->isTemporary_ = true;
  return fresh;
}

String* String::append(char c) {
  String* s = target();
  s->buffer_.append(c);
  return s;
}

String* String::append(int32_t value) { return append(std::string_view(std::to_string(value))); }
String* String::append(int64_t value) { return append(std::string_view(std::to_string(value))); }

String* String::append(const char* text) {
  return append(std::string_view(text != nullptr ? text : "<null>"));
}

String* String::append(std::string_view text) {
  String* s = target();
  s->buffer_.append(text);
  return s;
}

String* String::append(const String& other) {
  // Copy first: `other` may be this very String.
  std::string copy(other.view());
  return append(std::string_view(copy));
}

String* String::append(const String* other) {
  if (other == nullptr) return append("<null>");
  return append(*other);
}

void String::assign(const char* text) {
  if (this == &tmp) return;
  buffer_.chars_.assign(text != nullptr ? text : "<null>");
  buffer_.ensureCapacity(0);
  // capacity_ is kept apart from the capacity of chars_. Assigning to chars_ directly bypasses the
  // growth code, so the figure is raised by hand to stay at least length().
  if (buffer_.capacity_ < buffer_.length()) buffer_.capacity_ = buffer_.length();
}

void String::assign(const String& other) {
  if (this == &tmp || this == &other) return;
  buffer_.chars_ = other.buffer_.chars_;
  if (buffer_.capacity_ < buffer_.length()) buffer_.capacity_ = buffer_.length();
}

void String::adopt(String* heapString) {
  // Adopting itself is refused, because the delete below would destroy the receiver. On
  // String::tmp the contents are dropped, but the heap String is still deleted, so the caller
  // gives it up either way.
  if (heapString == nullptr || heapString == this) return;
  if (this != &tmp) {
    buffer_.chars_.swap(heapString->buffer_.chars_);
    std::swap(buffer_.capacity_, heapString->buffer_.capacity_);
  }
  delete heapString;
}

void String::free(String* s) {
  if (s == nullptr) return;
  // The mark is set in target() alone. Results of substring and valueOf lack it and are to be
  // released with delete; passed here they are only logged.
  if (s->isTemporary_) {
    delete s;
    return;
  }
  theLog().write(Log::kError, String::tmp.append("String::free: non-tmp string: <")->append(*s)->append(">"));
}

String* String::substring(int32_t beginIndex) const { return substring(beginIndex, length()); }

String* String::substring(int32_t beginIndex, int32_t endIndex) const {
  // StringBuffer::substring checks the bounds and throws before it makes a buffer; the String
  // constructor then takes over that buffer and deletes its shell.
  return new String(buffer_.substring(beginIndex, endIndex));
}

int String::compareIgnoreCase(const char* text) const {
  // Null compares like an empty text, whereas equalsIgnoreCase answers false for it.
  return strcasecmp(toCString(), text != nullptr ? text : "");
}

// The last remaining character is kept, so "///" becomes "/" and "/a//" becomes "/a".
void String::stripTrailingSlashes() {
  if (this == &tmp) return;
  while (buffer_.chars_.size() > 1 && buffer_.chars_.back() == '/') buffer_.chars_.pop_back();
}

String* String::valueOf(int32_t value) { return new String(std::string_view(std::to_string(value))); }
String* String::valueOf(int64_t value) { return new String(std::string_view(std::to_string(value))); }

bool String::instanceOf(const char* className) const {
  return (className != nullptr && std::strcmp(className, "String") == 0) || Object::instanceOf(className);
}

String* String::makeTemporary(std::string_view text) { return tmp.append(text); }

String* String::toString() const { return makeTemporary(view()); }
