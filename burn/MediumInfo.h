// MediumInfo: what the server knows about the disc in a held writer, and the pure rules
// that decide from it whether the disc may be used.
//
// One record per connection. The reservation resets it before it waits for a disc; the
// drive tools' parsers then fill it step by step (table of contents and ATIP, the write,
// mkisofs). The record is owned by the connection and read and written only on its
// thread, so it carries no lock. Block and kilobyte counts are 64-bit so that DVD sizes
// and their products never overflow.
#pragma once

#include <cstdint>
#include <string>

#include "lang/String.h"

struct MediumInfo {
  MediumInfo() = default;
  MediumInfo(const MediumInfo&) = delete;
  MediumInfo& operator=(const MediumInfo&) = delete;

  // Every field back to the value it has before a disc was seen.
  void reset();

  int32_t blankState = -1;  // -1 unknown, 0 written, 1 blank
  int64_t totalBlocks = 0;
  int64_t currentBlocks = 0;
  int64_t remainingBlocks = 0;
  int32_t sectorSize = 2048;
  int64_t imageExtents = 0;  // 2048-byte extents of the image to write
  int32_t singleSession = 0;  // the write closes (or closed) the disc
  int32_t erasable = 0;
  int64_t imageKilobytes = 0;  // written by mkisofs
  int32_t dataTrackCopied = 0;
  int64_t sessionStart = -1;  // start of the last session
  int64_t nextWritableAddress = -1;
  int32_t manufacturerIndex = -2;
  String mediumType{"CD-R"};
  String preparerText;  // preparer id of the disc's last session
  int32_t writeSpeed = 1;

  // The medium fields of a line of the CDinfos history, without the status that follows.
  std::string historyFields() const;
};

// The medium rules of a reservation. None of them touches a drive or a client.
namespace MediumPolicy {

// Medium type of a CD: a rewritable disc is told apart so that it can be asked for.
const char* cdType(bool erasable);

// True when a disc of type `found` serves a request for `requested`. An empty request
// takes any disc; a request for "CD-R" also takes a rewritable CD, which writes the same.
bool serves(const char* requested, const char* found);

// Preparer texts of write-protected discs begin with "Key: " + key + ", ".
constexpr const char* kKeyPrefix = "Key: ";
bool hasKey(const char* preparer);
bool carriesKey(const char* preparer, const char* key);
// The key a preparer text names: the text between its first ": " and its first ", ",
// when both are there and the ", " starts more than two characters after the ": ".
bool foundKey(const char* preparer, std::string* key);

// What a medium check decides for a disc that was inspected.
enum Verdict {
  kTake,
  kWrongMedium,    // 901
  kBlankRefused,   // 902
  kOtherKey,       // 903 (when a key was found) and 905
  kNoKeyRefused,   // 904
  kWrittenRefused, // a written disc where only blank ones are taken (no code)
};
struct Policy {
  const char* requestedMedium = "";
  const char* acceptKey = "";
  bool writeProtection = false;
  bool rejectEmptyCD = false;
  bool rejectWithoutUserID = false;
};
// The medium-type rule alone: it comes before the table of contents is read.
Verdict checkType(const Policy& policy, const MediumInfo& medium);
// The rules after the table of contents (and, for a written disc under write
// protection, its preparer text) have been read. A written disc whose header could not
// be read is refused as carrying another key: protection must not fail open.
Verdict checkContents(const Policy& policy, const MediumInfo& medium, bool headerRead = true);

// The texts of the coded replies.
std::string wrongMediumText(const char* requested, const char* found);  // second 901 line
std::string invalidKeyText(const char* preparer);                       // 905
// One coded reply line: the code, a blank, the text cut before its first newline, "\n".
std::string codedReplyLine(int32_t code, const char* text);

}  // namespace MediumPolicy
