// MP3ToWAV: the converter that decodes MPEG audio with mpg123.
#pragma once

#include "store/AudioToWAV.h"

class MP3ToWAV : public AudioToWAV {
 public:
  // `toolPath` is the decoder to run (the configured mpg123Path); copied.
  explicit MP3ToWAV(const char* toolPath);
};
