// Fuzz harness of the cdrecord output parser: any output, line by line, must leave the
// parser in a consistent state, and only the parser's own exceptions may leave it; the
// speeds read from a capabilities page are never negative and no CD speed exceeds a CD's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "burn/Cdrecord.h"
#include "burn/CdrecordInterface.h"
#include "lang/Exception.h"

namespace {

// Runs one Cdrecord over all lines of the input, cut at LF, CR and backspace, and checks its state
// after each line, including a line whose parsing threw. The same line then goes through the
// static parsers, which need no Cdrecord object. A broken rule aborts, so the fuzzer keeps the
// input.
void require(bool condition) {
  if (!condition) std::abort();
}

// Compares the whole text, not a prefix, so a message newly thrown by parseLine or reworded there
// must be changed here too, or the harness aborts on valid behaviour.
bool isParserError(const char* text) {
  static const char* const kTexts[] = {"can't read first writable address", "may not fit", "restartWithoutMulti",
                                       "Hardware error. Try again!",
                                       "Trying to use high speed medium on low speed writer."};
  for (const char* known : kTexts) {
    if (std::strcmp(text, known) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  MediumInfo medium;
  // The low bits of the first two bytes choose the setup, with or without a medium and
  // overburning; both bytes also stay in the text, so '1' (0x31) as first byte passes the medium
  // and '0' (0x30) passes null.
  Cdrecord cd("cdrecord", "0,0,0", size > 0 && data[0] & 1 ? &medium : nullptr);
  cd.setOverburnAllowed(size > 1 && data[1] & 1);
  size_t begin = 0;
  // Declared outside the loop so that speeds gathered from several lines add up in one object and
  // are checked after each.
  CdrecordInterface::Speeds speeds;
  while (begin <= text.size()) {
    size_t end = text.find_first_of("\n\r\b", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    try {
      cd.parseLine(line.c_str());
    } catch (Exception* e) {
      // Exceptions are thrown as pointers, so the handler has to delete them, or each one would
      // count as a leak.
      std::unique_ptr<Exception> owned(e);
      require(isParserError(owned->text()));
    }
    int32_t kind = cd.lineKind();
    require(kind == Cdrecord::kOther || kind == Cdrecord::kCapacity || kind == Cdrecord::kProgress);
    require(cd.medium().writeSpeed >= 1);
    require(cd.trayOpen() >= -1 && cd.trayOpen() <= 1);
    require(cd.leadSize() == Cdrecord::kFirstLeadBlocks || cd.leadSize() == Cdrecord::kLaterLeadBlocks);
    if (const char* error = cd.firstError()) require(std::strlen(error) <= 44 && *error != '\0');
    if (const char* error = cd.lastError()) require(std::strlen(error) <= 44 && *error != '\0');

    // These results are not checked; the calls only have to survive the line.
    int64_t start = 0, next = 0, lba = 0;
    bool flag = false;
    Cdrecord::parseMsinfoLine(line.c_str(), &start, &next);
    Cdrecord::parseTocLine(line.c_str(), &flag, &lba);
    Cdrecord::parseDriverFlags(line.c_str(), &flag);
    CdrecordInterface::parseCapabilityLine(line.c_str(), &speeds);
    require(speeds.cdRead >= 0 && speeds.cdRead <= CdrecordInterface::kFastestCd);
    require(speeds.cdWrite >= 0 && speeds.cdWrite <= CdrecordInterface::kFastestCd);
    require(speeds.dvdWrite >= 0);
  }
  return 0;
}
