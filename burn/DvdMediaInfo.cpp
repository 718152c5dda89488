// DvdMediaInfo: the "Mounted Media" and "Disc status" lines of dvd+rw-mediainfo.
#include "burn/DvdMediaInfo.h"

#include <cstdio>
#include <cstring>

namespace DvdMediaInfo {

const char* typeOfProfile(int32_t profile) {
  switch (profile) {
    case 0x1A:
      return "DVD+RW";
    case 0x1B:
    case 0x2B:  // double layer
      return "DVD+R";
    case 0x13:  // restricted overwrite
    case 0x14:  // sequential
      return "DVD-RW";
    case 0x11:
    case 0x15:  // double layer
      return "DVD-R";
    default:
      return nullptr;
  }
}

bool parseLine(const char* line, MediumInfo* medium) {
  // The profile number, not the text beside it, decides: "10h, DVD-ROM" reads like a
  // DVD-R to a text search.
  if (const char* media = std::strstr(line, "Mounted Media:")) {
    unsigned int profile = 0;
    char h = '\0';
    if (std::sscanf(media + std::strlen("Mounted Media:"), " %x%c", &profile, &h) != 2 || h != 'h') return false;
    const char* type = profile <= 0xFFFF ? typeOfProfile(static_cast<int32_t>(profile)) : nullptr;
    if (type == nullptr) return false;
    medium->mediumType.assign(type);
    return true;
  }
  if (const char* status = std::strstr(line, "Disc status:")) {
    medium->blankState = std::strstr(status, "blank") != nullptr ? 1 : 0;
    return true;
  }
  return false;
}

}  // namespace DvdMediaInfo
