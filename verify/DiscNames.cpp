// DiscNames: mkisofs's renaming for the ISO 9660 and Joliet trees.
#include "verify/DiscNames.h"

#include <algorithm>
#include <cstdio>

namespace {

// The 31 characters include the dot but not the ";1" version, which isoName() appends after
// cutting.
const size_t kIsoLength = 31;
const size_t kJolietCharacters = 64;

char isoChar(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return c;
  return '_';
}

// Works byte by byte, so a character of several UTF-8 bytes gives one "_" per byte: a two-byte "ä"
// comes out as "__".
std::string isoChars(const std::string& text) {
  std::string result;
  for (char c : text) result += isoChar(c);
  return result;
}

// The first `n` characters of UTF-8 `text` (or fewer bytes, when it is not UTF-8).
std::string firstCharacters(const std::string& text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them and are not counted, so
    // the cut falls just before the lead byte of character n + 1 and does not split a valid
    // character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) return text.substr(0, i);
  }
  return text;
}

std::string latin1ToUtf8(const std::string& text) {
  std::string result;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      result += c;
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE4 becomes 0xC3
      // 0xA4.
      result += static_cast<char>(0xC0 | (u >> 6));
      result += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return result;
}

// libiso9660 gives a Joliet name no more bytes of UTF-8 than the name had bytes of
// UCS-2 on the disc, so names of mostly three-byte characters come back cut.
std::string asTheLibraryCutsIt(const std::string& utf8) {
  size_t units = 0;
  for (char c : utf8) {
    unsigned char u = static_cast<unsigned char>(c);
    // A four-byte character is a surrogate pair, two units, so its four bytes still fit the limit.
    // Only three-byte characters exceed their share: ten of them have 30 bytes but a limit of 20,
    // which cuts the seventh after two bytes.
    if ((u & 0xC0) != 0x80) units += u >= 0xF0 ? 2 : 1;
  }
  return utf8.substr(0, std::min(utf8.size(), 2 * units));
}

std::string jolietChars(const std::string& text) {
  std::string result = text;
  for (char& c : result)
    if (c == '*' || c == '/' || c == ':' || c == ';' || c == '?' || c == '\\') c = '_';
  return result;
}

// Keeps the order of first insertion, on which the likeliest-first order of candidates() rests.
void addOnce(std::vector<std::string>* list, const std::string& name) {
  if (std::find(list->begin(), list->end(), name) == list->end()) list->push_back(name);
}

}  // namespace

namespace DiscNames {

std::string isoName(const std::string& name, bool directory) {
  // A leading dot is no extension separator; every dot but the last becomes "_".
  size_t dot = name.rfind('.');
  bool hasExtension = dot != std::string::npos && dot > 0;
  std::string base = isoChars(hasExtension ? name.substr(0, dot) : name);
  std::string extension = hasExtension ? isoChars(name.substr(dot + 1)) : "";
  if (!hasExtension) {
    if (directory) return base.substr(0, kIsoLength);
    // One character less than for a directory, since the dot that follows counts towards the 31.
    return base.substr(0, kIsoLength - 1) + ".;1";
  }
  // The extension is kept whole and the base gives way: with "TXT" the base keeps at most 27
  // characters, 27 + 1 + 3 = 31. Only an extension of 30 or more characters is itself cut, to what
  // the base leaves.
  if (extension.size() + 1 < kIsoLength)
    base = base.substr(0, std::min(base.size(), kIsoLength - 1 - extension.size()));
  else
    extension = extension.substr(0, kIsoLength - 1 - std::min(base.size(), kIsoLength - 1));
  std::string result = base + "." + extension;
  return directory ? result : result + ";1";
}

std::vector<std::string> alikeNames(const std::string& isoName, size_t count) {
  std::vector<std::string> result = {isoName};
  // "BASE.EXT;1" -> "BASE" + number + ".EXT;1", the base cut to keep 31 characters.
  size_t dot = isoName.find('.');
  std::string base = isoName.substr(0, dot);
  std::string rest = dot == std::string::npos ? "" : isoName.substr(dot);
  size_t restLength = rest.size() - (rest.size() >= 2 && rest.compare(rest.size() - 2, 2, ";1") == 0 ? 2 : 0);
  // For a 27-character base with ".TXT;1", restLength is 4 and 27 + 3 + 4 exceeds 31, so the base
  // shrinks to 24. The inner test keeps the unsigned subtraction from wrapping when the rest is
  // very long.
  if (base.size() + 3 + restLength > kIsoLength) base.resize(kIsoLength > restLength + 3 ? kIsoLength - restLength - 3 : 0);
  // The unnumbered name is already in the list, so k starts at 1 while the numbers start at 000;
  // the limit of 1000 keeps them to three digits.
  for (size_t k = 1; k < count && k <= 1000; ++k) {
    char number[16];
    std::snprintf(number, sizeof number, "%03zu", k - 1);
    result.push_back(base + number + rest);
  }
  return result;
}

std::vector<std::string> candidates(const std::string& name, bool directory, IsoSession::Names names) {
  std::vector<std::string> result;
  switch (names) {
    case IsoSession::Names::kRockRidge:
      result.push_back(name);
      break;
    case IsoSession::Names::kJoliet:
      // Sixteen combinations are tried, the name as given before its ISO 8859-1 reading, but they
      // mostly coincide: a short ASCII name without replaced characters leaves a single candidate.
      for (const std::string& form : {name, latin1ToUtf8(name)})
        for (const std::string& chars : {form, jolietChars(form)})
          for (const std::string& length : {chars, firstCharacters(chars, kJolietCharacters)}) {
            addOnce(&result, length);
            addOnce(&result, asTheLibraryCutsIt(length));
          }
      break;
    case IsoSession::Names::kIso9660:
      result.push_back(isoName(name, directory));
      break;
  }
  return result;
}

}  // namespace DiscNames
