// Fuzz harness of mkisofs's message parser, of the volume id a user text becomes and
// of the UTF-8 reading of names: any line must give a consistent reading, no text may
// leave an id mkisofs would refuse or read as an option, and a repaired text is UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "burn/ImageNames.h"
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsInterface.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool startsCharacter(unsigned char c) { return (c & 0xC0) != 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string line = text.substr(0, text.find('\0'));

  MkisofsInterface::Message m = MkisofsInterface::readMessage(line.c_str());
  require(m.wholePercent >= 0 && m.wholePercent <= 100);
  if (m.kind == MkisofsInterface::kExtentsWritten) require(m.kilobytes == m.extents * 2);
  std::string hint = MkisofsInterface::hintText(m);
  if (m.kind == MkisofsInterface::kPercent) require(hint.rfind("percentDone ", 0) == 0);
  if (m.kind == MkisofsInterface::kKilobytes) require(hint.rfind("KByte ", 0) == 0);
  int64_t extents = 0;
  MkisofsInterface::parsePrintSize(line.c_str(), &extents);

  std::string repaired = ImageNames::repairedUtf8(text);
  require(ImageNames::isUtf8(repaired));
  require(ImageNames::isUtf8(text) == (repaired == text));
  if (ImageNames::isAscii(text)) require(ImageNames::isUtf8(text));
  std::string shown = ImageNames::shown(text);
  require(shown.size() >= text.size() && shown.find_first_of(" \t\r\n") == std::string::npos);

  for (bool hfs : {false, true}) {
    std::string id = MkisofsArgs::volumeId(line, 0, hfs);
    require(id.size() <= MkisofsArgs::kMaxVolumeId);
    require(id.empty() || id[0] != '-');
    if (hfs) require(id.find(':') == std::string::npos);
    if (line.size() > id.size() && !line.empty() && !id.empty()) {
      require(startsCharacter(static_cast<unsigned char>(line[id.size()])));
    }
  }
  return 0;
}
