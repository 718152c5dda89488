// WAVToWAV: the sox command line of the converter.
#include "store/WAVToWAV.h"

WAVToWAV::WAVToWAV(const char* toolPath)
    : AudioToWAV(toolPath, {"-t", ".wav", "-", "-t", ".raw", "-r", "44100", "-b", "16", "-c", "2", "-"}) {}
