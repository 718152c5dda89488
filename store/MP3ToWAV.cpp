// MP3ToWAV: the mpg123 command line of the converter.
#include "store/MP3ToWAV.h"

MP3ToWAV::MP3ToWAV(const char* toolPath)
    : AudioToWAV(toolPath, {"-q", "-r", "44100", "-s", "--stereo", "-"}) {}
