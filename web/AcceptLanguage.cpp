// AcceptLanguage: a request's language preferences, and the catalogues and file
// variants chosen by them.
#include "web/AcceptLanguage.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file, or false when it cannot be read.
bool readWhole(const std::string& path, std::string* out) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) return false;
  struct stat st;
  out->clear();
  if (::fstat(::fileno(file.get()), &st) == 0 && st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) out->append(buffer, n);
  return !std::ferror(file.get());
}

}  // namespace

std::string AcceptLanguage::Entry::tag() const {
  std::string t(language, 2);
  if (hasCountry()) t += std::string("_") + std::string(country, 2);
  return t;
}

AcceptLanguage::AcceptLanguage() { theLog().trace("AcceptLanguage", "()"); }

AcceptLanguage::AcceptLanguage(const AcceptLanguage& other)
    : count_(other.count_), chosen_(other.chosen_), language_(other.language_), country_(other.country_) {
  for (int32_t i = 0; i < count_; i++) entries_[i] = other.entries_[i];
  theLog().trace("AcceptLanguage", "()");
}

AcceptLanguage& AcceptLanguage::operator=(const AcceptLanguage& other) {
  theLog().trace("AcceptLanguage", "operator=");
  if (this != &other) {
    count_ = other.count_;
    for (int32_t i = 0; i < count_; i++) entries_[i] = other.entries_[i];
    chosen_ = other.chosen_;
    language_ = other.language_;
    country_ = other.country_;
  }
  return *this;
}

AcceptLanguage::~AcceptLanguage() { theLog().trace("AcceptLanguage", "~() count = %d", count_); }

void AcceptLanguage::add(const std::string& word) {
  if (count_ >= kMaxEntries || word.size() < 2) return;
  Entry e;
  for (int i = 0; i < 2; i++) {
    char c = word[i];
    if (static_cast<unsigned char>(c) <= 0x60) c = static_cast<char>(c + 0x20);
    if (c < 'a' || c > 'z') return;
    e.language[i] = c;
  }
  size_t p = 2;
  if (word.size() > 4 && (word[2] == '-' || word[2] == '_')) {
    for (int i = 0; i < 2; i++) {
      char c = word[3 + i];
      if (static_cast<unsigned char>(c) > 'Z') c = static_cast<char>(c - 0x20);
      if (c < 'A' || c > 'Z') return;
      e.country[i] = c;
    }
    p = 5;
  }
  size_t length = word.size();
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (p + 2 < length && word[p] == ';' && word[p + 1] == 'q' && word[p + 2] == '=') {
    p += 3;
    while (p < length && word[p] == '0') p++;
    if (p + 1 < length && word[p] == '.' && isDigit(word[p + 1])) {
      e.quality = 10 * (word[p + 1] - '0');
      if (p + 2 < length && isDigit(word[p + 2])) e.quality += word[p + 2] - '0';
    }
  }
  int32_t at = 0;
  while (at < count_ && entries_[at].quality >= e.quality) at++;
  for (int32_t i = count_; i > at; i--) entries_[i] = entries_[i - 1];
  entries_[at] = e;
  theLog().trace("AcceptLanguage", "%c%c%c%c %d", e.language[0], e.language[1], e.country[0], e.country[1], e.quality);
  count_ += 1;
}

std::vector<std::string> AcceptLanguage::tags() const {
  std::vector<std::string> tags;
  auto add = [&tags](std::string tag) {
    for (const std::string& t : tags) {
      if (t == tag) return;
    }
    tags.push_back(std::move(tag));
  };
  for (int32_t i = 0; i < count_; i++) {
    const Entry& e = entries_[i];
    add(e.tag());
    // Safari and most systems send only "de-DE": the German files are "_de".
    if (e.hasCountry()) add(std::string(e.language, 2));
  }
  return tags;
}

const std::string& AcceptLanguage::language(const std::string& httpDir) {
  if (chosen_) return language_;
  chosen_ = true;
  for (const std::string& tag : tags()) {
    if (isRegularFile(httpDir + "/Vellumforge/i18n/Messages_" + tag + ".properties")) {
      language_ = tag.substr(0, 2);
      if (tag.size() > 2) country_ = tag.substr(3, 2);
      break;
    }
  }
  return language_;
}

std::string AcceptLanguage::loadFile(const std::string& path,
                                     const std::function<bool(const std::string&, std::string*)>& reader) const {
  size_t dot = path.rfind('.');
  // A "." in a directory name is no extension.
  size_t slash = path.rfind('/');
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) dot = std::string::npos;
  std::string base = dot == std::string::npos ? path : path.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : path.substr(dot);
  auto read = [&](const std::string& p, std::string* text) {
    return reader != nullptr ? reader(p, text) : isRegularFile(p) && readWhole(p, text);
  };
  std::string text;
  for (const std::string& tag : tags()) {
    if (read(base + "_" + tag + extension, &text)) return text;
    // The plain file is the English one; where there is none, the next
    // preference's variant is better than nothing.
    if (tag == "en" && read(path, &text)) return text;
  }
  if (!read(path, &text)) throw new Exception(String::tmp.append("Cannot open ")->append(path));
  return text;
}

namespace {

// The value of the catalogue line at `lineStart` when its first `keySize` bytes are
// followed by optional blanks and "=".
bool valueOfLine(const std::string& catalogue, size_t lineStart, size_t keySize, std::string* value) {
  const size_t size = catalogue.size();
  size_t lineEnd = catalogue.find('\n', lineStart);
  if (lineEnd == std::string::npos) lineEnd = size;
  if (lineStart + keySize > lineEnd) return false;
  size_t p = lineStart + keySize;
  while (p < lineEnd && (catalogue[p] == ' ' || catalogue[p] == '\t')) p++;
  if (p >= lineEnd || catalogue[p] != '=') return false;
  p++;
  while (p < lineEnd && (catalogue[p] == ' ' || catalogue[p] == '\t')) p++;
  value->clear();
  // A backslash at the end of a line joins the next line; before an empty line it
  // ends the value.
  for (;;) {
    size_t end = catalogue.find('\n', p);
    if (end == std::string::npos) end = size;
    size_t stop = end;
    if (stop > p && catalogue[stop - 1] == '\r') stop--;
    bool continued = stop > p && catalogue[stop - 1] == '\\' && end < size;
    value->append(catalogue, p, (continued ? stop - 1 : stop) - p);
    if (!continued) break;
    p = end + 1;
    if (p >= size || catalogue[p] == '\n') break;
  }
  return true;
}

bool endsInBlank(const std::string& key) { return !key.empty() && (key.back() == ' ' || key.back() == '\t'); }

}  // namespace

bool AcceptLanguage::lookup(const std::string& catalogue, const std::string& key, std::string* value) {
  if (key.empty()) return false;
  size_t lineStart = 0;
  const size_t size = catalogue.size();
  while (lineStart < size) {
    if (catalogue.compare(lineStart, key.size(), key) == 0 && valueOfLine(catalogue, lineStart, key.size(), value)) {
      return true;
    }
    size_t lineEnd = catalogue.find('\n', lineStart);
    if (lineEnd == std::string::npos) break;
    lineStart = lineEnd + 1;
  }
  return false;
}

AcceptLanguage::Catalogue::Catalogue(std::string content) : text(std::move(content)) {
  size_t lineStart = 0;
  const size_t size = text.size();
  while (lineStart < size) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = size;
    size_t equals = text.find('=', lineStart);
    if (equals < lineEnd) {
      size_t keyEnd = equals;
      while (keyEnd > lineStart && (text[keyEnd - 1] == ' ' || text[keyEnd - 1] == '\t')) keyEnd--;
      if (keyEnd > lineStart) index.emplace(std::string_view(text).substr(lineStart, keyEnd - lineStart), lineStart);
    }
    lineStart = lineEnd + 1;
  }
}

bool AcceptLanguage::Catalogue::find(const std::string& key, std::string* value) const {
  // A key of the index is what stands before a line's first "=": for a key without
  // "=" and without trailing blanks the first such line is the first line that the
  // search line by line would take.
  if (key.empty() || key.find('=') != std::string::npos || endsInBlank(key)) return lookup(text, key, value);
  auto it = index.find(std::string_view(key));
  return it != index.end() && valueOfLine(text, it->second, key.size(), value);
}

void AcceptLanguage::translate(std::string& page, const std::string& httpDir) const {
  std::vector<std::unique_ptr<Catalogue>> catalogues;
  std::string text;
  for (const std::string& tag : tags()) {
    if (readWhole(httpDir + "/messages_" + tag, &text)) catalogues.push_back(std::make_unique<Catalogue>(std::move(text)));
    // "messages" is the English catalogue.
    if (tag == "en") break;
  }
  if (readWhole(httpDir + "/messages", &text)) catalogues.push_back(std::make_unique<Catalogue>(std::move(text)));

  static const std::string kOpen = "<i18n>";
  static const std::string kClose = "</i18n>";
  // Nothing before the last marker found holds another one, except where removing a
  // tag joined the text around it or a translation brought one: each search starts
  // just before that place, which finds what a search from the top would.
  size_t from = 0;
  for (int pass = 0; pass < 1000; pass++) {
    size_t open = page.find(kOpen, from);
    if (open == std::string::npos) return;
    page.erase(open, kOpen.size());
    size_t close = page.find(kClose, open);
    if (close == std::string::npos) return;
    page.erase(close, kClose.size());
    std::string key = page.substr(open, close - open);
    std::string value;
    for (const std::unique_ptr<Catalogue>& catalogue : catalogues) {
      if (catalogue->find(key, &value)) {
        page.replace(open, key.size(), value);
        break;
      }
    }
    from = open >= kOpen.size() ? open - (kOpen.size() - 1) : 0;
  }
}
