// ImageNames: the input character set of mkisofs and the walk that checks a tree's names.
#include "burn/ImageNames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "lang/Exception.h"
#include "lang/HexText.h"

namespace {

// The length of the UTF-8 character at text[i], 0 when none starts there.
size_t utf8Length(std::string_view text, size_t i) {
  // Plain char may be signed, and a byte such as 0xE2 would then be negative and pass the ASCII
  // test below.
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  size_t length;
  uint32_t code;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    code = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    code = b0 & 0x07;
  } else {
    return 0;  // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF
  }
  // A sequence cut short by the end of the text counts as invalid; the test also keeps text[i + k]
  // in the loop within bounds.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = code << 6 | (b & 0x3F);
  }
  // Indexed by length, the smallest code that needs so many bytes; entries 0 and 1 only fill the
  // places. E0 80 80 decodes to 0, below 0x800, and is refused as overlong; F4 90 80 80 gives
  // 0x110000, beyond the upper limit.
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool isDirectory(const struct stat& st) { return S_ISDIR(st.st_mode); }

}  // namespace

const char* ImageNames::inputCharset(const Rules& rules) { return rules.utf8 && !rules.hfs ? "utf-8" : "iso8859-1"; }

bool ImageNames::isUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool ImageNames::isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ImageNames::repairedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = utf8Length(text, i);
    // Only one byte is given up at a time, so that a valid character right after a broken one
    // survives. A trailing E2 82 therefore becomes two underscores.
    if (length == 0) {
      out += '_';
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string ImageNames::shown(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    // The blank is escaped too, and "%" itself, so that a literal "%" can't be mistaken for an
    // escape: "a b%" is shown as "a%20b%25".
    if (c > 32 && c < 127 && c != '%') {
      out += ch;
    } else {
      out += '%';
      HexText::appendDigits(out, c, 2);
    }
  }
  return out;
}

void ImageNames::checkText(const char* what, std::string_view text, const Rules& rules) {
  if (rules.utf8 && rules.joliet && !rules.hfs && !isUtf8(text)) throw new Exception("not a UTF-8 %s", what);
}

void ImageNames::checkTree(const std::string& root, const Rules& rules) {
  if (!rules.utf8 || (!rules.joliet && !rules.hfs)) return;  // Latin-1 takes every byte
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !isDirectory(st)) return;
  // Links are followed as mkisofs follows them; a directory reached twice is walked once.
  std::set<std::pair<dev_t, ino_t>> seen = {{st.st_dev, st.st_ino}};
  // Paths below the root still to be read, "" being the root itself. An explicit stack instead of
  // recursion keeps deep trees off the call stack.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string relative = std::move(pending.back());
    pending.pop_back();
    std::string dir = relative.empty() ? root : root + "/" + relative;
    // The smart pointer closes the directory also when one of the checks below throws.
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(dir.c_str()), ::closedir);
    if (!entries) continue;  // mkisofs warns about what it cannot read, and goes on
    while (const struct dirent* entry = ::readdir(entries.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
      // This test comes before the UTF-8 one, so with HFS any non-ASCII name gets the HFS message,
      // valid UTF-8 or not.
      if (rules.hfs && !isAscii(name)) {
        throw new Exception("HFS cannot take the non-ASCII file name %s", shown(path).c_str());
      }
      if (!isUtf8(name)) throw new Exception("not a UTF-8 file name: %s", shown(path).c_str());
      struct stat child;
      // A dangling link fails stat, so its name is checked but nothing is entered. The insert
      // comes last, so only directories are recorded; it yields false for one already seen, which
      // ends link cycles.
      if (::stat((root + "/" + path).c_str(), &child) == 0 && isDirectory(child) &&
          seen.insert({child.st_dev, child.st_ino}).second) {
        pending.push_back(path);
      }
    }
  }
}
