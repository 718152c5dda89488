// AudioHeaders: the readers of WAV, MPEG audio and Ogg Vorbis headers used for
// listings and for deciding whether a linked WAV file can go on a CD unchanged.
#pragma once

#include <cstdint>

struct WAVHeader {
  int32_t formatTag = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t byteRate = 0;
  int32_t blockAlign = 0;
  int32_t dataLength = 0;

  // 16-bit stereo at 44 100 samples per second: the only form a CD takes as it is.
  bool isCDAudio() const;
};

struct MP3Header {
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t byteRate = 0;
  int32_t fileSize = 0;
  int32_t firstFrameOffset = 0;
  int32_t version = 0;  // 1 or 2
  int32_t layer = 0;    // 1-3, 0 reserved
  int32_t bitRate = 0;  // kbit/s
};

struct OggHeader {
  int32_t channels = 0;
  int32_t sampleRate = 0;
  int32_t fileSize = 0;
  int32_t vorbisVersion = 0;
  // Of the last page that begins or ends a stream: samples per channel.
  int64_t granulePosition = 0;
};

namespace AudioHeaders {

// Each reads the header of the file at `path` and throws an Exception on failure:
// "Cannot open <path>", or a text without the file name, which callers add.
WAVHeader inspectWAV(const char* path);
MP3Header inspectMP3(const char* path);
OggHeader inspectOgg(const char* path);

// The same over an open descriptor positioned at the start of the data; the
// descriptor stays open and belongs to the caller.
WAVHeader inspectWAV(int fd);
MP3Header inspectMP3(int fd);
OggHeader inspectOgg(int fd);

}  // namespace AudioHeaders
