// Fuzz harness of the copy and verify output readers (cdrdao, TRVverify): any output
// keeps their figures consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "burn/Cdrdao.h"
#include "burn/VerifyOutput.h"

namespace {

// Feeds each line to a Cdrdao and a VerifyOutput that share one MediumInfo, so figures changed
// through one are seen by the other. Checks follow every line, and the failure text is asked for
// once all lines are read.
void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  MediumInfo medium;
  Cdrdao cd("cdrdao", &medium);
  // The first 16 bytes preset the block counts and are also parsed as text; the remainder keeps
  // both magnitudes below 2^40, leaving room for arithmetic in 64 bits.
  if (size >= 16) {
    std::memcpy(&medium.currentBlocks, data, 8);
    std::memcpy(&medium.remainingBlocks, data + 8, 8);
    medium.currentBlocks %= 1LL << 40;
    medium.remainingBlocks %= 1LL << 40;
  }
  VerifyOutput verify(&medium);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find_first_of("\n\r\b", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    cd.parseLine(line.c_str());
    if (!cd.progressLine()) require(cd.buffer() == 100);
    require(medium.dataTrackCopied == 0 || medium.dataTrackCopied == 1);
    if (const char* error = cd.lastError()) require(std::strncmp(error, "ERROR:", 6) == 0);
    VerifyOutput::Event e = verify.parseLine(line.c_str());
    // Besides 0 to 100, -1 is accepted as well.
    require(e.percent >= -1 && e.percent <= 100);
    require(!e.difference || line.compare(0, 6, "error:") == 0);
    VerifyOutput::isCancelLine(line.c_str());
  }
  // There must be a text for either first argument, even when no line was recognised.
  require(verify.failure(true, 1, false) != "" && verify.failure(false, 1, false) != "");
  return 0;
}
