// StringBuffer: growth in increments, index checks and the instance statistics.
#include "StringBuffer.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "Exception.h"
#include "Log.h"
#include "String.h"

namespace {

// Relaxed atomics: the figures only feed a warning and may be approximate, but
// concurrent updates must not be undefined behaviour.
std::atomic<int64_t> constructed{0};
std::atomic<int32_t> live{0};
// The live count above which the next warning is due; it rises by 100 per warning and is not
// lowered when buffers die.
std::atomic<int32_t> warnThreshold{100};

std::string decimal(int64_t value) { return std::to_string(value); }

}  // namespace

void StringBuffer::countConstruction() {
  int64_t made = constructed.fetch_add(1, std::memory_order_relaxed) + 1;
  int32_t now = live.fetch_add(1, std::memory_order_relaxed) + 1;
  int32_t threshold = warnThreshold.load(std::memory_order_relaxed);
  // The exchange lets one thread win each threshold, so crossing it is logged once: the 101st live
  // buffer warns and sets 200, and the next warning is due at 201.
  if (now > threshold &&
      warnThreshold.compare_exchange_strong(threshold, threshold + 100, std::memory_order_relaxed)) {
    // Built with std::string, since a String chain would construct another counted buffer from
    // inside the counting.
    theLog().write(Log::kError, ("StringBuffer: no = " + decimal(made) + " existing = " + decimal(now)).c_str());
  }
}

int64_t StringBuffer::constructedCount() { return constructed.load(std::memory_order_relaxed); }
int32_t StringBuffer::liveCount() { return live.load(std::memory_order_relaxed); }

// A negative capacity becomes 0 and an increment of zero or less becomes 16. The increment must be
// positive, or the growth loop in ensureCapacity would not end.
StringBuffer::StringBuffer(int32_t capacity, int32_t increment)
    : capacity_(capacity < 0 ? 0 : capacity), increment_(increment > 0 ? increment : 16) {
  chars_.reserve(static_cast<size_t>(capacity_));
  countConstruction();
}

// Written out because a default copy would skip the count that the destructor later takes back.
// tracked_ starts true even when `other` is untracked.
StringBuffer::StringBuffer(const StringBuffer& other)
    : chars_(other.chars_), capacity_(other.capacity_), increment_(other.increment_) {
  countConstruction();
}

// Null gives an empty buffer here; the "<null>" text is supplied by String, not by this
// constructor.
StringBuffer::StringBuffer(const char* text)
    : chars_(text != nullptr ? text : ""), capacity_(static_cast<int32_t>(chars_.size())), increment_(16) {
  countConstruction();
}

StringBuffer::StringBuffer(String* s, bool deleteIt)
    : chars_(s != nullptr ? s->view() : std::string_view()),
      capacity_(static_cast<int32_t>(chars_.size())),
      increment_(16) {
  // The characters were already copied in the initialiser list, so nothing here still points into
  // `s`.
  if (deleteIt) delete s;
  countConstruction();
}

// tracked_ is left alone: it records whether this very object was counted, and the destructor
// relies on that.
StringBuffer& StringBuffer::operator=(const StringBuffer& other) {
  if (this != &other) {
    chars_ = other.chars_;
    capacity_ = other.capacity_;
    increment_ = other.increment_;
  }
  return *this;
}

StringBuffer::~StringBuffer() {
  if (tracked_) live.fetch_sub(1, std::memory_order_relaxed);
}

void StringBuffer::checkIndex(const char* op, int32_t index) const {
  if (index < 0 || index >= length())
    throw new Exception("StringBuffer::%s: index = %d, len = %d", op, index, length());
}

int32_t StringBuffer::charAt(int32_t index) const {
  checkIndex("charAt", index);
  // Going through signed char gives the same result on platforms where plain char is unsigned:
  // byte 0xE9 reads as -23.
  return static_cast<signed char>(chars_[static_cast<size_t>(index)]);
}

void StringBuffer::setCharAt(int32_t index, int32_t c) {
  checkIndex("setCharAt", index);
  // Keeps only the low eight bits of `c`: 0x141 is stored as 0x41.
  chars_[static_cast<size_t>(index)] = static_cast<char>(c);
}

StringBuffer* StringBuffer::substring(int32_t beginIndex, int32_t endIndex) const {
  // Together the tests ensure 0 <= beginIndex <= endIndex <= length(). Equal indexes are valid,
  // even at the very end, and give an empty buffer.
  if (beginIndex < 0 || beginIndex > endIndex || endIndex > length())
    throw new Exception("StringBuffer::substring: beginIndex = %d, endIndex = %d, len = %d", beginIndex,
                        endIndex, length());
  auto* result = new StringBuffer(endIndex - beginIndex, 16);
  result->chars_.assign(chars_, static_cast<size_t>(beginIndex), static_cast<size_t>(endIndex - beginIndex));
  return result;
}

// `n` is the room needed beyond the present length, not a total. With capacity 16, length 10,
// increment 16 and n = 30, 40 is wanted and the capacity goes from 16 over 32 to 48.
void StringBuffer::ensureCapacity(int32_t n) {
  if (n <= 0 || capacity_ - length() >= n) return;
  int64_t wanted = static_cast<int64_t>(length()) + n;
  int64_t grown = capacity_;
  while (grown < wanted) grown += increment_;
  capacity_ = static_cast<int32_t>(grown);
  chars_.reserve(static_cast<size_t>(capacity_));
}

// `text` must not point into this buffer, because growing may move the characters before they are
// read; String::append(const String&) makes its copy for this reason.
void StringBuffer::append(std::string_view text) {
  ensureCapacity(static_cast<int32_t>(text.size()));
  chars_.append(text);
}

void StringBuffer::append(char c) {
  ensureCapacity(1);
  chars_.push_back(c);
}

void StringBuffer::insert(int32_t index, const char* text, int32_t offset, int32_t count) {
  if (text == nullptr) text = "<null>";
  int32_t textLength = static_cast<int32_t>(std::strlen(text));
  // Comparing with textLength - offset avoids the sum offset + count, which could overflow; the
  // test before it keeps the difference from being negative.
  if (offset < 0 || count < 0 || offset > textLength || count > textLength - offset)
    throw new Exception("StringBuffer::insert: offset = %d, count = %d, len = %d", offset, count, textLength);
  // An index equal to length() is valid and inserts at the end.
  if (index < 0 || index > length())
    throw new Exception("StringBuffer::insert: index = %d, len = %d", index, length());
  ensureCapacity(count);
  chars_.insert(static_cast<size_t>(index), text + offset, static_cast<size_t>(count));
}

void StringBuffer::insert(int32_t index, const char* text) {
  if (text == nullptr) text = "<null>";
  insert(index, text, 0, static_cast<int32_t>(std::strlen(text)));
}

void StringBuffer::insert(int32_t index, char c) {
  const char text[2] = {c, '\0'};
  // A NUL cannot take the text route: strlen would report 0, and a count of 1 would then be
  // rejected. It is checked and inserted directly instead.
  if (c == '\0') {
    if (index < 0 || index > length())
      throw new Exception("StringBuffer::insert: index = %d, len = %d", index, length());
    ensureCapacity(1);
    chars_.insert(chars_.begin() + index, '\0');
    return;
  }
  insert(index, text, 0, 1);
}

void StringBuffer::insert(int32_t index, int32_t value) { insert(index, decimal(value).c_str()); }
void StringBuffer::insert(int32_t index, int64_t value) { insert(index, decimal(value).c_str()); }

// Bounds are clipped rather than rejected: on "hello", (-2, 2) leaves "llo" and (3, 99) leaves
// "hel". A range that is empty after clipping changes nothing, and capacity_ stays as it was.
void StringBuffer::deleteRange(int32_t start, int32_t end) {
  if (start < 0) start = 0;
  if (end > length()) end = length();
  if (start >= end) return;
  chars_.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

int32_t StringBuffer::indexOf(const char* text, int32_t fromIndex) const {
  // A start at or past the end finds nothing, not even an empty text, so an empty buffer answers
  // -1 to every search.
  if (text == nullptr || fromIndex < 0 || fromIndex >= length()) return -1;
  size_t at = chars_.find(text, static_cast<size_t>(fromIndex));
  return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

int32_t StringBuffer::lastIndexOf(const char* text) const {
  if (text == nullptr) return -1;
  // An empty text is found at the end, giving length(), unlike a search with indexOf from there.
  size_t at = chars_.rfind(text);
  return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

bool StringBuffer::startsWith(const char* text) const {
  return text != nullptr && std::string_view(chars_).starts_with(text);
}

bool StringBuffer::endsWith(const char* text) const {
  return text != nullptr && std::string_view(chars_).ends_with(text);
}

bool StringBuffer::equals(const char* text) const { return text != nullptr && chars_ == text; }

bool StringBuffer::equalsIgnoreCase(const char* text) const {
  // The lengths must match first, since strncasecmp looks only at as many bytes as the buffer
  // holds: without that test a buffer "GET" would equal "gets".
  return text != nullptr && std::strlen(text) == chars_.size() &&
         strncasecmp(chars_.c_str(), text, chars_.size()) == 0;
}
