// OggToWAV: the ogg123 command line of the converter.
#include "store/OggToWAV.h"

OggToWAV::OggToWAV(const char* toolPath)
    : AudioToWAV(toolPath, {"-d", "raw", "-f", "-", "-q", "-"}) {}
