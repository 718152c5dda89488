// VerifyOutput: reads the output of one TRVverify comparison run into progress, the
// differences it reports and the text a failed run ends with.
#pragma once

#include <cstdint>
#include <string>

#include "burn/MediumInfo.h"

class VerifyOutput {
 public:
  // Kilobytes assumed written when the medium record cannot tell.
  static constexpr int64_t kUnknownKilobytes = 102400;

  // What a line asks the run to do.
  struct Event {
    bool relay = false;         // send the line to the client
    int32_t percent = -1;       // 0-100; -1: no progress in this line
    bool difference = false;    // the line reports one difference
  };

  // The medium record tells how much was written; it is the caller's and must outlive
  // the object.
  explicit VerifyOutput(const MediumInfo* medium) : medium_(medium) {}
  VerifyOutput(const VerifyOutput&) = delete;
  VerifyOutput& operator=(const VerifyOutput&) = delete;

  Event parseLine(const char* line);

  int32_t differences() const { return differences_; }
  const std::string& lastMessage() const { return lastMessage_; }
  // The error a finished run ends with, "" when it passed. Differences fail a run that
  // compared a directory whatever its result; otherwise a non-zero result fails with
  // the last message ("verify failed" when there was none), unless the client
  // cancelled the run.
  std::string failure(bool directoryReference, int result, bool cancelled) const;

  // A client line that asks to stop the verify: its first six characters are
  // "cancel" in any letter case.
  static bool isCancelLine(const char* line);

 private:
  const MediumInfo* medium_;
  int32_t differences_ = 0;
  std::string lastMessage_;
};
