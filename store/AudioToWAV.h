// AudioToWAV: pipes an uploaded audio file through a decoder while it arrives and
// hands back CD-format PCM blocks for the track file.
//
// The first block carries 44 placeholder bytes before the decoded data, so a track
// file written block by block keeps room for the WAV header that writeHeader puts in
// place once the length is known. Used by one connection thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "lang/Fd.h"

class Process;

class AudioToWAV {
 public:
  static constexpr int32_t kHeaderSize = 44;
  static constexpr int32_t kBlockSize = 4096;

  AudioToWAV(const AudioToWAV&) = delete;
  AudioToWAV& operator=(const AudioToWAV&) = delete;
  // Stops the decoder if it still runs.
  virtual ~AudioToWAV();

  // The next bytes come from `input`, which must stay open while they are due.
  void setInput(FILE* input) { input_ = input; }
  // `length` more bytes of `input` belong to the track.
  void addInput(int32_t length);
  // No input beyond what was added will come.
  void finishInput() {
    if (state_ == kReading) state_ = kInputFinished;
  }

  // The next block of decoder output, or 0 when none is ready before more input is
  // added, or when the decoder has finished and everything was handed out. The
  // block is owned by the converter and valid until the next call. Throws
  // "unexpected end of inStream" when the client sends fewer bytes than announced,
  // "unexpected end of converter" when the decoder ends while input is due (the due
  // input is then skipped, so the protocol stays in step).
  int32_t read(const char** block);

  // Writes the 44-byte header for the bytes decoded so far at the start of `fd`.
  // Throws "cannot write WAV header" when that fails.
  void writeHeader(int fd) const;
  // The header for `pcmBytes` of 16-bit stereo at 44 100 samples per second.
  static void makeHeader(uint32_t pcmBytes, unsigned char out[kHeaderSize]);

  // The PCM bytes received from the decoder.
  int64_t total() const { return total_; }

 protected:
  // Starts `toolPath` with `args`; its standard input is fed by the converter, its
  // standard output read by it, its standard error logged. Throws when the decoder
  // cannot be started.
  AudioToWAV(const char* toolPath, std::initializer_list<const char*> args);
  // A decoder whose output is not CD audio yet: its standard output goes on to
  // `resamplerPath` with `resamplerArgs`, whose output the converter reads. Both
  // programs' standard errors are logged.
  AudioToWAV(const char* toolPath, std::initializer_list<const char*> args, const char* resamplerPath,
             std::initializer_list<const char*> resamplerArgs);

 private:
  enum State { kReading = 0, kInputFinished = 1, kDecoderInputClosed = 2, kDecoderEnded = 3 };
  static constexpr int kMaxStages = 2;

  // One program's standard error, logged line by line.
  struct ErrorLines {
    bool open = true;
    int32_t fill = 0;
    char line[256];
  };

  void startDecoder(std::initializer_list<const char*> args);
  // The program whose standard output is the CD audio.
  Process& output() const { return resampler_ ? *resampler_ : *decoder_; }
  Process* stage(int index) const { return index == 0 ? decoder_.get() : resampler_.get(); }
  // The result of the pipeline once its output has ended.
  int pipelineResult();
  bool inputPassedOn() const { return inPos_ == inFill_ && !inputLost_; }
  void skipDueInput();
  void closeDecoderInput();
  void drainDecoderErrors();
  void logDecoderError(int index);
  void writeToDecoder();
  void readFromDecoder();
  void waitForDecoder();

  FILE* input_ = nullptr;
  std::unique_ptr<Process> decoder_;    // takes the upload
  std::unique_ptr<Process> resampler_;  // behind the decoder, or none
  Fd decoderIn_;  // the write end of the decoder's standard input
  int32_t toRead_ = 0;
  int32_t inPos_ = 0;
  int32_t inFill_ = 0;
  int32_t outFill_ = kHeaderSize;
  int64_t total_ = 0;
  State state_ = kReading;
  // The decoder stopped taking input (it ended or closed its end).
  bool inputLost_ = false;
  char inBuffer_[kBlockSize];
  char outBuffer_[kBlockSize] = {};
  ErrorLines errors_[kMaxStages];
  int32_t errorLinesLogged_ = 0;
};
