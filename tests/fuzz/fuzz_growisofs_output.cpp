// Fuzz harness of the DVD tools' output readers (growisofs writing and blanking,
// dvd+rw-format, dvd+rw-mediainfo): any output, line by line, gives consistent events,
// and only the run-ending errors leave the reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "burn/DvdMediaInfo.h"
#include "burn/GrowisofsOutput.h"
#include "lang/Exception.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  MediumInfo medium;
  GrowisofsOutput::setDvdCapacity(&medium);
  GrowisofsOutput out("/dev/sr0", &medium);
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find_first_of("\n\r\b", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    const char* l = line.c_str();
    try {
      GrowisofsOutput::Event e = out.parseLine(l);
      require(e.writerPercent >= -1 && e.writerPercent <= 100);
      for (const std::string& hint : e.hints) require(!hint.empty() && hint.find('\n') == std::string::npos);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      // The error is the device text or the line itself (cut to the message size).
      require(std::strcmp(owned->text(), "unable to open /dev/sr0") == 0 ||
              std::strncmp(owned->text(), l, std::strlen(owned->text())) == 0);
    }
    require(out.silenceLimit() == GrowisofsOutput::kDataSilence || out.silenceLimit() == GrowisofsOutput::kLeadOutSilence);
    GrowisofsOutput::Event blank = out.parseBlankLine(l);
    require(blank.writerPercent >= -1 && blank.writerPercent <= 100);
    double percent = 0;
    if (GrowisofsOutput::parseFormatLine(l, &percent)) {
      int32_t whole = GrowisofsOutput::wholePercent(percent);
      require(whole >= 0 && whole <= 100);
    }
    DvdMediaInfo::parseLine(l, &medium);
    require(medium.blankState >= -1 && medium.blankState <= 1);
    require(medium.mediumType.equals("CD-R") || medium.mediumType.startsWith("DVD"));
    GrowisofsOutput::capacityHint(medium);
  }
  return 0;
}
