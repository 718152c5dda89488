// SimTrack: one track recorded on a simulated disc.
#pragma once

#include <cstdint>

struct SimTrack {
  int32_t session = 1;   // sessions count from 1
  int64_t start = 0;     // first block (logical block address)
  int64_t length = 0;    // blocks: 2048 bytes for data, 2352 for audio
  bool audio = false;
  bool open = false;     // written without a lead-out (an interrupted write)
};
