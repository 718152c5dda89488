// VerifyOutput: TRVverify's progress, difference and summary lines.
#include "burn/VerifyOutput.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

VerifyOutput::Event VerifyOutput::parseLine(const char* line) {
  Event e;
  if (*line == '\0') return e;  // an empty line would leave an empty error text
  e.relay = true;
  long long mb = 0, count = 0;
  if (std::sscanf(line, "%lld MB, %lld", &mb, &count) == 2) {
    int64_t sectorUnits = medium_->sectorSize / 512;
    int64_t kilobytes = (medium_->currentBlocks - medium_->remainingBlocks) * sectorUnits / 2;
    if (kilobytes < 1) kilobytes = kUnknownKilobytes;
    // Cut before multiplying: a figure beyond any disc must not overflow.
    if (mb > (1LL << 40)) mb = 1LL << 40;
    int64_t percent = mb * 102400 / kilobytes;
    e.percent = static_cast<int32_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    return e;
  }
  if (std::strncmp(line, "error:", 6) == 0) {
    e.difference = true;
    ++differences_;
  }
  lastMessage_ = line;
  return e;
}

std::string VerifyOutput::failure(bool directoryReference, int result, bool cancelled) const {
  if (differences_ > 0 && directoryReference) return std::to_string(differences_) + " verify errors";
  // A run that failed without a word must still fail.
  if (!cancelled && result != 0) return lastMessage_.empty() ? "verify failed" : lastMessage_;
  return "";
}

bool VerifyOutput::isCancelLine(const char* line) { return ::strncasecmp(line, "cancel", 6) == 0; }
