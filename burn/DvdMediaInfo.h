// DvdMediaInfo: reads dvd+rw-mediainfo's report of the disc in a drive into the
// medium record: the kind of DVD and whether it is blank.
#pragma once

#include <cstdint>

#include "burn/MediumInfo.h"

namespace DvdMediaInfo {

// The medium type a writable DVD profile stands for, null for every other profile
// (DVD-ROM, DVD-RAM, BD, CDs, unknown ones): those leave the type as it was.
const char* typeOfProfile(int32_t profile);

// Reads one line of the report. "Mounted Media: 1Bh, DVD+R" sets the medium type by
// its profile number, "Disc status: blank" the blank state (any other status: written).
// True when the line changed the record.
bool parseLine(const char* line, MediumInfo* medium);

}  // namespace DvdMediaInfo
