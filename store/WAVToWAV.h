// WAVToWAV: the converter that decodes the WAV files of clients in any sample format with sox.
#pragma once

#include "store/AudioToWAV.h"

class WAVToWAV : public AudioToWAV {
 public:
  // `toolPath` is the decoder to run (the configured soxPath); copied.
  explicit WAVToWAV(const char* toolPath);
};
