// OggToWAV: the converter that decodes Ogg Vorbis with ogg123.
#pragma once

#include "store/AudioToWAV.h"

class OggToWAV : public AudioToWAV {
 public:
  // `toolPath` is the decoder to run (the configured ogg123Path), `soxPath` the
  // resampler behind it (the configured soxPath); both copied.
  OggToWAV(const char* toolPath, const char* soxPath);
};
