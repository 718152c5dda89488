// MediumInfo: the medium record of a connection and the rules of the medium check.
#include "burn/MediumInfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

// These values must match the initializers in the struct; a new field needs a line here, or it
// carries over from the previous disc.
void MediumInfo::reset() {
  blankState = -1;
  totalBlocks = 0;
  currentBlocks = 0;
  remainingBlocks = 0;
  sectorSize = 2048;
  imageExtents = 0;
  singleSession = 0;
  erasable = 0;
  imageKilobytes = 0;
  dataTrackCopied = 0;
  sessionStart = -1;
  nextWritableAddress = -1;
  manufacturerIndex = -2;
  mediumType.assign("CD-R");
  preparerText.assign("");
  writeSpeed = 1;
}

// The constant -1, -1 and "unknown" hold their columns, so that the later fields keep their
// positions in the line.
std::string MediumInfo::historyFields() const {
  char line[256];
  std::snprintf(line, sizeof line, "%-4d %4d %4d %14s %2s %6" PRId64 " %6" PRId64 " %6" PRId64 " %2d",
                manufacturerIndex, -1, -1, "unknown", erasable ? "RW" : "R", totalBlocks, currentBlocks,
                remainingBlocks, writeSpeed);
  return line;
}

namespace MediumPolicy {

const char* cdType(bool erasable) { return erasable ? "CD-RW" : "CD-R"; }

// The rule is one-sided: a request for "CD-RW" does not take a "CD-R".
bool serves(const char* requested, const char* found) {
  if (requested == nullptr || *requested == '\0') return true;
  if (std::strcmp(requested, found) == 0) return true;
  return std::strcmp(requested, "CD-R") == 0 && std::strcmp(found, "CD-RW") == 0;
}

bool hasKey(const char* preparer) { return std::strncmp(preparer, kKeyPrefix, std::strlen(kKeyPrefix)) == 0; }

bool carriesKey(const char* preparer, const char* key) {
  // The closing ", " is part of the comparison, so that key "ab" doesn't match a disc marked "Key:
  // abc, ".
  std::string expected = std::string(kKeyPrefix) + key + ", ";
  return std::strncmp(preparer, expected.c_str(), expected.size()) == 0;
}

bool foundKey(const char* preparer, std::string* key) {
  const char* colon = std::strstr(preparer, ": ");
  const char* comma = std::strstr(preparer, ", ");
  // In "Key: joe, " the marks stand at 3 and 8, and the key is "joe". A distance of 2 would be an
  // empty key, and a comma before the colon gives a negative one; `key` is then left untouched.
  if (colon == nullptr || comma == nullptr || comma - colon <= 2) return false;
  key->assign(colon + 2, comma);
  return true;
}

Verdict checkType(const Policy& policy, const MediumInfo& medium) {
  return serves(policy.requestedMedium, medium.mediumType.toCString()) ? kTake : kWrongMedium;
}

Verdict checkContents(const Policy& policy, const MediumInfo& medium, bool headerRead) {
  // An unknown state (-1) is treated like a written disc.
  bool blank = medium.blankState == 1;
  if (!policy.writeProtection) {
    if (!policy.rejectWithoutUserID || blank) return kTake;
    return kWrittenRefused;
  }
  // Decided before headerRead is looked at, because a blank disc has no preparer text to read.
  if (blank) return policy.rejectEmptyCD ? kBlankRefused : kTake;
  if (!headerRead) return kOtherKey;
  const char* preparer = medium.preparerText.toCString();
  // A disc that names a key must match acceptKey whatever the other settings say;
  // rejectWithoutUserID matters only for texts without the key prefix.
  if (hasKey(preparer)) return carriesKey(preparer, policy.acceptKey) ? kTake : kOtherKey;
  return policy.rejectWithoutUserID ? kNoKeyRefused : kTake;
}

std::string wrongMediumText(const char* requested, const char* found) {
  return std::string(requested) + " expected, " + found + " found -> eject";
}

std::string invalidKeyText(const char* preparer) {
  std::string text = "invalid user ID";
  std::string key;
  // The key is quoted only when one can be extracted; otherwise the text stays general.
  if (foundKey(preparer, &key)) text += " \"" + key + "\"";
  return text + " -> eject";
}

std::string codedReplyLine(int32_t code, const char* text) {
  // Cutting at the first newline keeps the reply to one line: code 905 with "a\nb" gives "905 a"
  // and a newline.
  const char* end = std::strchr(text, '\n');
  std::string line = std::to_string(code) + " ";
  line.append(text, end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text));
  return line + "\n";
}

}  // namespace MediumPolicy
