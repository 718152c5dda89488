// Tests of audio tracks: uploads decoded by the real sox, mpg123 and ogg123, the
// WAV header written at close, and the header readers on good and broken files.
#include <sys/wait.h>

#include <cstring>

#include "StoreFixture.h"
#include "store/AudioHeaders.h"
#include "store/AudioToWAV.h"
#include "store/Session.h"

using namespace storetest;

namespace {

uint32_t le32At(const std::string& bytes, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sound files made once per run with the real encoders.
class AudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempDir();
    const std::string d = files_->path();
    // The decoders are started through the process runner, which reads the
    // configuration: give it one of its own instead of the installed one.
    ::setenv("TRVserverConfig", (d + "/config").c_str(), 0);
    // 250 000 stereo frames of 16 bits: exactly 1 000 000 PCM bytes.
    made_ = run("sox -r 44100 -c 2 -n -b 16 " + d + "/cd.wav synth 250000s sine 440") &&
            run("sox -r 22050 -c 1 -n -b 8 " + d + "/mono.wav synth 0.5 sine 300") &&
            run("lame --quiet -b 128 " + d + "/cd.wav " + d + "/cd.mp3") &&
            run("oggenc -Q -q 2 -o " + d + "/cd.ogg " + d + "/cd.wav");
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "sox, lame or oggenc could not make the sound files";
    store = std::make_shared<Store>(settingsFor(spool.path()));
    session = store->openSession(connection, "u", "audio", true);
  }

  static std::string file(const char* name) { return files_->path() + "/" + name; }

  // Uploads `bytes` as a track of `type` in pieces of `piece` bytes, as the client's
  // putTrack and "putTrack continue" lines do, and closes the track.
  std::string upload(const char* type, const std::string& bytes, size_t piece) {
    ClientStream client(bytes + "NEXT");
    session->newTrack(type);
    for (size_t done = 0; done < bytes.size(); done += piece) {
      session->putTrackData(client.stream, static_cast<int32_t>(std::min(piece, bytes.size() - done)));
    }
    session->closeAudioTrack();
    EXPECT_EQ(client.next(4), "NEXT");
    return fileContents(session->currentTrack());
  }

  static TempDir* files_;
  static bool made_;
  TempDir spool;
  FakeConnection connection{3};
  std::shared_ptr<Store> store;
  std::unique_ptr<Session> session;
};

TempDir* AudioTest::files_ = nullptr;
bool AudioTest::made_ = false;

TEST_F(AudioTest, WavUploadOfAMillionPcmBytesGetsItsLengthFields) {
  const std::string wav = fileContents(file("cd.wav"));
  const std::string track = upload("wav", wav, 300000);
  ASSERT_EQ(track.size(), 1000044u);
  EXPECT_EQ(track.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(le32At(track, 4), 1000036u);
  EXPECT_EQ(le32At(track, 40), 1000000u);
  // Already CD audio: sox hands the samples through unchanged.
  EXPECT_EQ(track.substr(44), wav.substr(wav.size() - 1000000));
  WAVHeader h = AudioHeaders::inspectWAV(session->currentTrack().c_str());
  EXPECT_TRUE(h.isCDAudio());
  EXPECT_EQ(session->currentTrack(), session->dir() + "/track001.wav");
}

TEST_F(AudioTest, OtherWavFormatsAreConvertedToCdAudio) {
  const std::string track = upload("WAV", fileContents(file("mono.wav")), 5000);
  WAVHeader h = AudioHeaders::inspectWAV(session->currentTrack().c_str());
  EXPECT_TRUE(h.isCDAudio());
  // Half a second at 176 400 bytes a second.
  EXPECT_NEAR(static_cast<double>(h.dataLength), 88200.0, 2000.0);
  EXPECT_EQ(track.size(), static_cast<size_t>(h.dataLength) + 44);
}

TEST_F(AudioTest, Mp3AndOggUploadsAreDecoded) {
  struct Case {
    const char* type;
    const char* name;
  };
  for (const Case& c : {Case{"mp3", "cd.mp3"}, Case{"ogg", "cd.ogg"}}) {
    const std::string track = upload(c.type, fileContents(file(c.name)), 7000);
    WAVHeader h = AudioHeaders::inspectWAV(session->currentTrack().c_str());
    EXPECT_TRUE(h.isCDAudio()) << c.type;
    EXPECT_EQ(track.size(), static_cast<size_t>(h.dataLength) + 44) << c.type;
    // About 250 000 frames; encoders pad a little.
    EXPECT_NEAR(static_cast<double>(h.dataLength), 1000000.0, 20000.0) << c.type;
  }
  // Each audio track is a ".wav" file and the next file starts a data track.
  EXPECT_TRUE(exists(session->dir() + "/track001.wav"));
  EXPECT_TRUE(exists(session->dir() + "/track002.wav"));
  ClientStream client("data");
  session->putFile("f", client.stream, 4, 0644, 0);
  EXPECT_EQ(session->currentTrack(), session->dir() + "/track003");
}

TEST_F(AudioTest, DecoderThatGivesUpKeepsTheProtocolInStep) {
  // Not a WAV: sox stops at the header while most of the upload is still due. Not an
  // Ogg file: ogg123 gives up, and the sox behind it with it.
  for (const char* type : {"wav", "ogg"}) {
    const std::string garbage = pattern(2 * 1024 * 1024);
    ClientStream client(garbage + "NEXT");
    session->newTrack(type);
    EXPECT_EQ(thrownMessage([&] { session->putTrackData(client.stream, static_cast<int32_t>(garbage.size())); }),
              "unexpected end of converter")
        << type;
    EXPECT_EQ(client.next(4), "NEXT") << type;
    session->closeAudioTrack();
    // Closing still leaves a track that reads as a WAV file.
    EXPECT_EQ(AudioHeaders::inspectWAV(session->currentTrack().c_str()).dataLength, 0) << type;
  }
}

// A decoder that has taken the whole upload and delivered its audio, then ends with
// a complaint: the track is complete (one that ends while input is still due fails,
// DecoderThatGivesUpKeepsTheProtocolInStep).
TEST_F(AudioTest, DecoderThatEndsWithAComplaintAfterAllItsInput) {
  TempDir tools;
  const std::string decoder = tools.path() + "/sox";
  writeFile(decoder, "#!/bin/sh\nhead -c 8192\nexit 3\n");
  ASSERT_EQ(::chmod(decoder.c_str(), 0755), 0);
  StoreSettings settings = settingsFor(spool.path());
  settings.toolPath = [decoder](const char*) { return decoder; };
  auto own = std::make_shared<Store>(settings);
  FakeConnection c(4);
  auto s = own->openSession(c, "u", "complaint", true);
  const std::string pcm = pattern(8192);
  ClientStream client(pcm + "NEXT");
  s->newTrack("wav");
  EXPECT_EQ(thrownMessage([&] { s->putTrackData(client.stream, 8192); }), "");
  // Let the decoder end before the next pieces of the track (empty ones) come: the
  // first takes the rest of its output, the second meets its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(thrownMessage([&] { s->putTrackData(client.stream, 0); }), "");
  EXPECT_EQ(thrownMessage([&] { s->putTrackData(client.stream, 0); }), "");
  EXPECT_EQ(client.next(4), "NEXT");
  s->closeAudioTrack();
  EXPECT_EQ(fileContents(s->currentTrack()).substr(44), pcm);
}

TEST_F(AudioTest, ClientThatLeavesInTheMiddleOfATrack) {
  const std::string mp3 = fileContents(file("cd.mp3"));
  {
    ClientStream client(mp3.substr(0, mp3.size() / 2));
    session->newTrack("mp3");
    EXPECT_EQ(thrownMessage([&] { session->putTrackData(client.stream, static_cast<int32_t>(mp3.size())); }),
              "unexpected end of inStream");
  }
  session->closeAudioTrack();
  WAVHeader h = AudioHeaders::inspectWAV(session->currentTrack().c_str());
  EXPECT_TRUE(h.isCDAudio());
  EXPECT_GT(h.dataLength, 0);
}

TEST_F(AudioTest, LinkedTracksAreLinkedOrConverted) {
  session->linkTrack(file("cd.wav").c_str(), "wav");
  char target[512] = {};
  EXPECT_GT(::readlink(session->currentTrack().c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), file("cd.wav"));

  const std::string before = fileContents(file("mono.wav"));
  session->linkTrack(file("mono.wav").c_str(), "wav");
  session->closeAudioTrack();
  EXPECT_TRUE(AudioHeaders::inspectWAV(session->currentTrack().c_str()).isCDAudio());
  EXPECT_EQ(fileContents(file("mono.wav")), before);

  session->linkTrack(file("cd.ogg").c_str(), "ogg");
  EXPECT_EQ(session->currentTrack(), session->dir() + "/track003.wav");
  EXPECT_EQ(std::string(session->firstTrack()), session->dir() + "/track001.wav");
  EXPECT_NEAR(AudioHeaders::inspectWAV((session->dir() + "/track003.wav").c_str()).dataLength, 1000000.0, 20000.0);

  EXPECT_EQ(thrownMessage([&] { session->linkTrack((files_->path() + "/none.mp3").c_str(), "mp3"); }),
            "Cannot open track " + files_->path() + "/none.mp3 on the server");
}

TEST(AudioHeader, WavLayoutForTheCdFormat) {
  unsigned char h[AudioToWAV::kHeaderSize];
  AudioToWAV::makeHeader(1000000, h);
  const std::string bytes(reinterpret_cast<char*>(h), sizeof h);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le32At(bytes, 4), 1000036u);
  EXPECT_EQ(le32At(bytes, 16), 16u);
  EXPECT_EQ(le32At(bytes, 20) & 0xFFFF, 1u);
  EXPECT_EQ(le32At(bytes, 20) >> 16, 2u);
  EXPECT_EQ(le32At(bytes, 24), 44100u);
  EXPECT_EQ(le32At(bytes, 28), 176400u);
  EXPECT_EQ(le32At(bytes, 32), 4u | 16u << 16);
  EXPECT_EQ(le32At(bytes, 40), 1000000u);
}

class HeaderReaderTest : public ::testing::Test {
 protected:
  std::string put(const std::string& bytes) {
    std::string path = dir.path() + "/f" + std::to_string(count++);
    writeFile(path, bytes);
    return path;
  }
  TempDir dir;
  int count = 0;
};

std::string wavHeader(uint16_t format, uint16_t channels, uint32_t rate, uint16_t align) {
  unsigned char h[44];
  AudioToWAV::makeHeader(4000, h);
  h[20] = static_cast<unsigned char>(format);
  h[21] = static_cast<unsigned char>(format >> 8);
  h[22] = static_cast<unsigned char>(channels);
  h[23] = 0;
  for (int i = 0; i < 4; ++i) h[24 + i] = static_cast<unsigned char>(rate >> (8 * i));
  h[32] = static_cast<unsigned char>(align);
  h[33] = 0;
  return std::string(reinterpret_cast<char*>(h), 44);
}

TEST_F(HeaderReaderTest, WavHeaders) {
  WAVHeader cd = AudioHeaders::inspectWAV(put(wavHeader(1, 2, 44100, 4)).c_str());
  EXPECT_TRUE(cd.isCDAudio());
  EXPECT_EQ(cd.dataLength, 4000);
  EXPECT_EQ(cd.byteRate, 176400);
  EXPECT_FALSE(AudioHeaders::inspectWAV(put(wavHeader(1, 1, 44100, 2)).c_str()).isCDAudio());
  EXPECT_FALSE(AudioHeaders::inspectWAV(put(wavHeader(1, 2, 48000, 4)).c_str()).isCDAudio());
  // No channels at all must not divide by zero.
  EXPECT_FALSE(AudioHeaders::inspectWAV(put(wavHeader(1, 0, 44100, 4)).c_str()).isCDAudio());

  std::string notRiff = wavHeader(1, 2, 44100, 4);
  notRiff[0] = 'X';
  std::string notWave = wavHeader(1, 2, 44100, 4);
  notWave[8] = 'X';
  const std::pair<std::string, std::string> errors[] = {
      {notRiff, "is not a WAV"},
      {notWave, "is not a WAV"},
      {wavHeader(1, 2, 44100, 4).substr(0, 43), "is not a WAV"},
      {"", "is not a WAV"},
      {wavHeader(3, 2, 44100, 4), "has an invalid format"},
  };
  for (const auto& [bytes, error] : errors) {
    std::string path = put(bytes);
    EXPECT_EQ(thrownMessage([&] { AudioHeaders::inspectWAV(path.c_str()); }), error) << bytes.size();
  }
  EXPECT_EQ(thrownMessage([&] { AudioHeaders::inspectWAV("/nonexistent/x.wav"); }), "Cannot open /nonexistent/x.wav");
}

TEST_F(HeaderReaderTest, Mp3FrameHeaders) {
  // An ID3v2 block, a lone 255 and a frame header with a bad bit-rate index come
  // before the first real frame: MPEG-1 layer 3, index 9, 44.1 kHz, joint stereo.
  const std::string junk = std::string("ID3\x03\x00\x00\x00\x00\x00\x05", 10) + "abcde" +
                           std::string("\xFF\x10", 2) + std::string("\xFF\xFB\xF0", 3);
  const std::string frame("\xFF\xFB\x90\x44", 4);
  MP3Header h = AudioHeaders::inspectMP3(put(junk + frame + std::string(100, '\0')).c_str());
  EXPECT_EQ(h.firstFrameOffset, static_cast<int32_t>(junk.size()));
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.layer, 3);
  EXPECT_EQ(h.bitRate, 128);
  EXPECT_EQ(h.byteRate, 16000);
  EXPECT_EQ(h.sampleRate, 44100);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.fileSize, static_cast<int32_t>(junk.size() + 104));

  // MPEG-2 layer 2, index 4, 24 kHz (bits 01), mono; free format reads 1 kbit/s.
  MP3Header m2 = AudioHeaders::inspectMP3(put(std::string("\xFF\xF5\x44\xC0", 4)).c_str());
  EXPECT_EQ(m2.version, 2);
  EXPECT_EQ(m2.layer, 2);
  EXPECT_EQ(m2.bitRate, 32);
  EXPECT_EQ(m2.sampleRate, 24000);
  EXPECT_EQ(m2.channels, 1);
  EXPECT_EQ(AudioHeaders::inspectMP3(put(std::string("\xFF\xFB\x00\x00", 4)).c_str()).bitRate, 1);

  for (const std::string& bytes : {std::string(), std::string(5000, 'a'), std::string("\xFF\xFB\x90", 3),
                                   std::string("\xFF\xFB\xF0\xFF\xFB", 5)}) {
    std::string path = put(bytes);
    EXPECT_EQ(thrownMessage([&] { AudioHeaders::inspectMP3(path.c_str()); }), "is not a MP3") << bytes.size();
  }
}

TEST_F(HeaderReaderTest, RealEncoderOutput) {
  TempDir work;
  const std::string wav = work.path() + "/s.wav";
  if (!run("sox -r 44100 -c 2 -n -b 16 " + wav + " synth 2 sine 440") ||
      !run("lame --quiet -b 128 " + wav + " " + work.path() + "/s.mp3") ||
      !run("oggenc -Q -o " + work.path() + "/s.ogg " + wav)) {
    GTEST_SKIP() << "encoders not available";
  }
  MP3Header mp3 = AudioHeaders::inspectMP3((work.path() + "/s.mp3").c_str());
  EXPECT_EQ(mp3.bitRate, 128);
  EXPECT_EQ(mp3.sampleRate, 44100);
  OggHeader ogg = AudioHeaders::inspectOgg((work.path() + "/s.ogg").c_str());
  EXPECT_EQ(ogg.channels, 2);
  EXPECT_EQ(ogg.sampleRate, 44100);
  EXPECT_EQ(ogg.granulePosition, 88200);
  EXPECT_EQ(ogg.fileSize, fileSize(work.path() + "/s.ogg"));
}

std::string oggPage(unsigned char type, uint64_t granule) {
  std::string page = std::string("OggS\0", 5) + static_cast<char>(type);
  for (int i = 0; i < 8; ++i) page += static_cast<char>(granule >> (8 * i));
  return page + std::string(13, '\0');
}

std::string identification(uint32_t version, unsigned char channels, uint32_t rate) {
  std::string id = std::string("\x01vorbis", 7);
  for (int i = 0; i < 4; ++i) id += static_cast<char>(version >> (8 * i));
  id += static_cast<char>(channels);
  for (int i = 0; i < 4; ++i) id += static_cast<char>(rate >> (8 * i));
  return id;
}

TEST_F(HeaderReaderTest, OggHeaders) {
  // Pages: the first (begins a stream), ordinary ones, the last (ends it); only the
  // last 16 KiB or so are searched for the final position.
  std::string file = oggPage(2, 0) + identification(0, 1, 22050) + std::string(40000, 'x') + oggPage(0, 5555) +
                     std::string(1000, 'y') + oggPage(4, 123456789012LL) + std::string(10, 'z');
  OggHeader h = AudioHeaders::inspectOgg(put(file).c_str());
  EXPECT_EQ(h.channels, 1);
  EXPECT_EQ(h.sampleRate, 22050);
  EXPECT_EQ(h.vorbisVersion, 0);
  EXPECT_EQ(h.granulePosition, 123456789012LL);
  EXPECT_EQ(h.fileSize, static_cast<int32_t>(file.size()));

  const std::pair<std::string, std::string> errors[] = {
      {std::string(3000, 'v') + "vorbis", "no Vorbis identification header"},
      {"", "no Vorbis identification header"},
      {oggPage(2, 0) + identification(1, 2, 44100), "unknown vorbis_version 1"},
      {oggPage(2, 0) + identification(0, 2, 44100).substr(0, 13), "Unexpected end of input stream"},
      {std::string("\x01vor", 4), "no Vorbis identification header"},
  };
  for (const auto& [bytes, error] : errors) {
    std::string path = put(bytes);
    EXPECT_EQ(thrownMessage([&] { AudioHeaders::inspectOgg(path.c_str()); }), error) << bytes.size();
  }
  EXPECT_EQ(thrownMessage([&] { AudioHeaders::inspectOgg("/nonexistent.ogg"); }), "Cannot open /nonexistent.ogg");
}

}  // namespace
