// OggToWAV: the ogg123 and sox command lines of the converter.
#include "store/OggToWAV.h"

// ogg123 keeps the file's own rate and channels; its WAV output tells sox what they
// are, and sox makes them 44 100 samples per second in two channels of 16 bits, as
// every track of an audio CD must be.
OggToWAV::OggToWAV(const char* toolPath, const char* soxPath)
    : AudioToWAV(toolPath, {"-d", "wav", "-f", "-", "-q", "-"}, soxPath,
                 {"-t", "wav", "-", "-t", "raw", "-r", "44100", "-b", "16", "-c", "2", "-"}) {}
