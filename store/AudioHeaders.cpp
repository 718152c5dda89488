// AudioHeaders: WAV, MPEG audio frame and Ogg Vorbis header readers.
#include "store/AudioHeaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "lang/Exception.h"
#include "lang/Fd.h"

namespace {

// Sequential bytes of a descriptor with a position, so that headers can be scanned
// byte by byte without a system call per byte.
class ByteSource {
 public:
  explicit ByteSource(int fd) : fd_(fd) {}

  // The next byte 0-255, or -1 at the end (a read error counts as the end).
  int next() {
    if (pos_ == fill_ && !refill()) return -1;
    ++consumed_;
    return buffer_[pos_++];
  }

  // Reads `count` bytes; false when the data ends first.
  bool take(unsigned char* out, int count) {
    for (int i = 0; i < count; ++i) {
      int c = next();
      if (c < 0) return false;
      out[i] = static_cast<unsigned char>(c);
    }
    return true;
  }

  int64_t consumed() const { return consumed_; }

  // Moves forward to the absolute offset `target`; nothing happens for an offset
  // already passed. A descriptor that cannot seek is read through.
  void skipTo(int64_t target) {
    if (target <= consumed_) return;
    int64_t buffered = fill_ - pos_;
    if (target - consumed_ <= buffered) {
      pos_ += static_cast<int>(target - consumed_);
      consumed_ = target;
      return;
    }
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) == static_cast<off_t>(target)) {
      pos_ = fill_ = 0;
      consumed_ = target;
      return;
    }
    while (consumed_ < target && next() >= 0) {
    }
  }

 private:
  bool refill() {
    for (;;) {
      ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pos_ = 0;
      fill_ = static_cast<int>(n);
      return true;
    }
  }

  int fd_;
  unsigned char buffer_[16384];
  int pos_ = 0;
  int fill_ = 0;
  int64_t consumed_ = 0;
};

uint32_t le16(const unsigned char* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }
int32_t asInt32(uint32_t v) { return static_cast<int32_t>(v); }

int64_t fileSizeOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

int32_t clampSize(int64_t size) {
  return size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                    : static_cast<int32_t>(size);
}

Fd openForReading(const char* path) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw new Exception("Cannot open %s", path);
  return fd;
}

// kbit/s by [MPEG-1 or 2][layer 1-3][bit-rate index]; index 0 (free format) reads 1.
constexpr int16_t kBitRates[2][3][15] = {
    {{1, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {1, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {1, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{1, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {1, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
constexpr int32_t kSampleRates[2][4] = {{44100, 48000, 32000, -1}, {22050, 24000, 16000, -1}};

// How far before the end of an Ogg file the search for the last page starts.
constexpr int64_t kOggTailBytes = 16394;

}  // namespace

bool WAVHeader::isCDAudio() const {
  return channels == 2 && blockAlign * 8 / channels == 16 && sampleRate == 44100;
}

namespace AudioHeaders {

WAVHeader inspectWAV(int fd) {
  unsigned char h[44];
  ByteSource in(fd);
  if (!in.take(h, 44) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0) {
    throw new Exception("is not a WAV");
  }
  WAVHeader wav;
  wav.formatTag = asInt32(le16(h + 20));
  if (wav.formatTag != 1) throw new Exception("has an invalid format");
  wav.channels = asInt32(le16(h + 22));
  wav.sampleRate = asInt32(le32(h + 24));
  wav.byteRate = asInt32(le32(h + 28));
  wav.blockAlign = asInt32(le16(h + 32));
  wav.dataLength = asInt32(le32(h + 40));
  return wav;
}

MP3Header inspectMP3(int fd) {
  ByteSource in(fd);
  MP3Header mp3;
  int32_t offset = 0;
  for (;;) {
    int a = in.next();
    if (a < 0) throw new Exception("is not a MP3");
    if (a != 255) {
      offset += 1;
      continue;
    }
    int b = in.next();
    if (b < 0) throw new Exception("is not a MP3");
    if (b < 240) {
      offset += 2;
      continue;
    }
    int c = in.next();
    if (c < 0) throw new Exception("is not a MP3");
    if (c >= 240) {
      // A bad bit-rate index: this was no frame header after all.
      offset += 3;
      continue;
    }
    int d = in.next();
    if (d < 0) throw new Exception("is not a MP3");
    mp3.version = (b & 8) != 0 ? 1 : 2;
    static constexpr int32_t kLayerOfBits[4] = {0, 3, 2, 1};
    mp3.layer = kLayerOfBits[(b >> 1) & 3];
    mp3.bitRate = mp3.layer == 0 ? 0 : kBitRates[mp3.version - 1][mp3.layer - 1][c / 16];
    mp3.sampleRate = kSampleRates[mp3.version - 1][(c >> 2) & 3];
    mp3.channels = (d & 0xC0) == 0xC0 ? 1 : 2;
    mp3.firstFrameOffset = offset;
    break;
  }
  mp3.fileSize = clampSize(fileSizeOf(fd));
  mp3.byteRate = mp3.bitRate * 125;
  return mp3;
}

OggHeader inspectOgg(int fd) {
  OggHeader ogg;
  int64_t size = fileSizeOf(fd);
  ogg.fileSize = clampSize(size);
  ByteSource in(fd);

  static constexpr unsigned char kIdentification[7] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  for (size_t matched = 0; matched < sizeof kIdentification;) {
    int c = in.next();
    if (c < 0) throw new Exception("no Vorbis identification header");
    if (c == kIdentification[matched]) {
      ++matched;
    } else {
      // The pattern's first byte occurs nowhere else in it, so a mismatch restarts
      // the match at this byte.
      matched = c == kIdentification[0] ? 1 : 0;
    }
  }
  unsigned char v[4];
  if (!in.take(v, 4)) throw new Exception("Unexpected end of input stream");
  ogg.vorbisVersion = asInt32(le32(v));
  if (ogg.vorbisVersion != 0) throw new Exception("unknown vorbis_version %d", ogg.vorbisVersion);
  unsigned char rest[5];
  if (!in.take(rest, 5)) throw new Exception("Unexpected end of input stream");
  ogg.channels = rest[0];
  ogg.sampleRate = asInt32(le32(rest + 1));

  in.skipTo(size - kOggTailBytes);
  static constexpr unsigned char kCapture[5] = {'O', 'g', 'g', 'S', 0};
  for (size_t matched = 0;;) {
    int c = in.next();
    if (c < 0) break;
    if (c != kCapture[matched]) {
      matched = c == kCapture[0] ? 1 : 0;
      continue;
    }
    if (++matched < sizeof kCapture) continue;
    matched = 0;
    unsigned char page[9];
    if (!in.take(page, 9)) break;
    if ((page[0] & 6) != 0) {
      uint64_t granule = static_cast<uint64_t>(le32(page + 1)) | static_cast<uint64_t>(le32(page + 5)) << 32;
      ogg.granulePosition = static_cast<int64_t>(granule);
    }
  }
  return ogg;
}

WAVHeader inspectWAV(const char* path) {
  Fd fd = openForReading(path);
  return inspectWAV(fd.get());
}

MP3Header inspectMP3(const char* path) {
  Fd fd = openForReading(path);
  return inspectMP3(fd.get());
}

OggHeader inspectOgg(const char* path) {
  Fd fd = openForReading(path);
  return inspectOgg(fd.get());
}

}  // namespace AudioHeaders
