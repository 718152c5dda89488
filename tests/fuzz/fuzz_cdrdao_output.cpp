// Fuzz harness of the cdrdao copy output parser: any output keeps its figures
// consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "burn/Cdrdao.h"

namespace {

// Cuts the input into lines at LF, CR and backspace and feeds them in order to one Cdrdao, so what
// earlier lines left behind is still there when a later one is checked. A failed check aborts,
// which the fuzzer records as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  MediumInfo medium;
  Cdrdao cd("cdrdao", &medium);
  size_t begin = 0;
  // With <= a text that is empty or ends in a separator still gives a last empty line: for "a\n"
  // begin goes 0, 2, 3.
  while (begin <= text.size()) {
    size_t end = text.find_first_of("\n\r\b", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    cd.parseLine(line.c_str());
    if (!cd.progressLine()) require(cd.buffer() == 100);
    require(medium.dataTrackCopied == 0 || medium.dataTrackCopied == 1);
    if (const char* error = cd.lastError()) require(std::strncmp(error, "ERROR:", 6) == 0);
  }
  return 0;
}
