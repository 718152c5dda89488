// StringTokenizer: tokens separated by any of a set of delimiter characters.
#include "StringTokenizer.h"

#include "NoSuchElementException.h"

StringTokenizer::StringTokenizer(const char* text, const char* delimiters)
    : text_(text != nullptr ? text : ""), work_(text_), delimiters_(delimiters != nullptr ? delimiters : "") {}

bool StringTokenizer::isDelimiter(char c) const { return delimiters_.find(c) != std::string::npos; }

bool StringTokenizer::hasMoreTokens() const {
  for (size_t i = position_; i < text_.size(); ++i)
    if (!isDelimiter(text_[i])) return true;
  return false;
}

const char* StringTokenizer::nextToken(const char* newDelimiters) {
  if (newDelimiters != nullptr && *newDelimiters != '\0') delimiters_ = newDelimiters;
  while (position_ < text_.size() && isDelimiter(text_[position_])) ++position_;
  if (position_ >= text_.size()) throw new NoSuchElementException();
  size_t start = position_;
  while (position_ < text_.size() && !isDelimiter(text_[position_])) ++position_;
  // The token ends where the text or the first delimiter does; mark that in the
  // working copy so the pointer handed out reads as one C text.
  work_[position_ < work_.size() ? position_ : work_.size()] = '\0';
  if (position_ < text_.size()) ++position_;
  return work_.c_str() + start;
}
