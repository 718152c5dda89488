// AudioToWAV: the converter loop between the upload, the decoder and the track file.
#include "store/AudioToWAV.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
#include "proc/Process.h"

namespace {

// A decoder that neither takes input nor gives output for this long is stuck.
constexpr int kDecoderSilenceMs = 120 * 1000;
// Decoders that complain at length must not fill the log.
constexpr int32_t kMaxLoggedErrorLines = 20;

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void putLE16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void putLE32(unsigned char* p, uint32_t v) {
  putLE16(p, v);
  putLE16(p + 2, v >> 16);
}

}  // namespace

AudioToWAV::AudioToWAV(const char* toolPath, std::initializer_list<const char*> args)
    : decoder_(std::make_unique<Process>(toolPath)) {
  startDecoder(args);
  setNonBlocking(decoder_->getOutFd());
}

AudioToWAV::AudioToWAV(const char* toolPath, std::initializer_list<const char*> args, const char* resamplerPath,
                       std::initializer_list<const char*> resamplerArgs)
    : decoder_(std::make_unique<Process>(toolPath)), resampler_(std::make_unique<Process>(resamplerPath)) {
  startDecoder(args);
  for (const char* arg : resamplerArgs) resampler_->addArg("%s", arg);
  // The resampler owns the decoder's output from here on: once it has gone, the
  // decoder's writes fail instead of blocking.
  resampler_->setStdin(decoder_->releaseStdout());
  resampler_->logArgs();
  resampler_->start(nullptr, true);
  if (resampler_->getErrFd() >= 0) setNonBlocking(resampler_->getErrFd());
  setNonBlocking(resampler_->getOutFd());
}

void AudioToWAV::startDecoder(std::initializer_list<const char*> args) {
  for (const char* arg : args) decoder_->addArg("%s", arg);
  // The decoder's input is a socket rather than a pipe so that writing to a decoder
  // that has gone reports an error instead of raising SIGPIPE; close-on-exec keeps
  // the write end out of every other child, which would otherwise hold the
  // decoder's input open after we close it.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw new Exception("inPipe failed");
  decoderIn_.reset(ends[1]);
  decoder_->setStdin(ends[0]);
  ::shutdown(ends[1], SHUT_RD);
  setNonBlocking(ends[1]);
  decoder_->logArgs();
  // Standard error stays apart: a decoder's warnings must never end up as audio.
  decoder_->start(nullptr, true);
  if (decoder_->getErrFd() >= 0) setNonBlocking(decoder_->getErrFd());
}

AudioToWAV::~AudioToWAV() {
  for (int i = 0; i < kMaxStages; ++i) {
    if (errors_[i].fill > 0) logDecoderError(i);
  }
  // ~Process kills a program that still runs and reaps it.
}

void AudioToWAV::addInput(int32_t length) {
  if (length > 0) toRead_ = length > INT32_MAX - toRead_ ? INT32_MAX : toRead_ + length;
}

void AudioToWAV::skipDueInput() {
  if (toRead_ > 0 && input_ != nullptr) skipBytes(input_, toRead_);
  toRead_ = 0;
  inPos_ = inFill_ = 0;
  inputLost_ = false;
}

void AudioToWAV::closeDecoderInput() { decoderIn_.reset(); }

void AudioToWAV::logDecoderError(int index) {
  ErrorLines& e = errors_[index];
  e.line[e.fill] = '\0';
  if (errorLinesLogged_ < kMaxLoggedErrorLines) {
    theLog().writef(Log::kRequest, "%s: %s", stage(index)->getProgram(), e.line);
    ++errorLinesLogged_;
  }
  e.fill = 0;
}

void AudioToWAV::drainDecoderErrors() {
  for (int index = 0; index < kMaxStages; ++index) {
    Process* p = stage(index);
    ErrorLines& e = errors_[index];
    int fd = p != nullptr ? p->getErrFd() : -1;
    if (!e.open || fd < 0) continue;
    char chunk[1024];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // nothing more for now
      if (n == 0) {
        e.open = false;
        break;
      }
      for (ssize_t i = 0; i < n; ++i) {
        char c = chunk[i];
        if (c == '\n' || c == '\r') {
          if (e.fill > 0) logDecoderError(index);
        } else {
          e.line[e.fill++] = c;
          if (e.fill == static_cast<int32_t>(sizeof e.line) - 1) logDecoderError(index);
        }
      }
    }
  }
}

int AudioToWAV::pipelineResult() {
  if (!resampler_) return decoder_->getResult();
  int result = resampler_->getResult();
  // A resampler that failed may leave the decoder waiting for input nobody reads;
  // one that ended well saw the decoder's output end, so the decoder is done.
  if (result != 0) {
    decoder_->terminate();
    return result;
  }
  return decoder_->getResult();
}

void AudioToWAV::readFromDecoder() {
  if (outFill_ >= kBlockSize) return;
  ssize_t n = output().readNonBlocking(outBuffer_ + outFill_, static_cast<size_t>(kBlockSize - outFill_));
  if (n > 0) {
    outFill_ += static_cast<int32_t>(n);
    total_ += n;
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    bool early = state_ == kReading;
    state_ = kDecoderEnded;
    drainDecoderErrors();
    // A decoder that gives up on its own while input it has not taken is due has
    // failed; one that took every byte and delivered its output may still end with
    // a complaint (about trailing bytes, say) without spoiling the track. Input
    // that arrives after its end is lost all the same (read() reports it).
    if (early && (toRead_ > 0 || inPos_ < inFill_)) {
      int result = pipelineResult();
      if (result != 0) {
        theLog().writef(Log::kState, "%s ended with %d before its input", decoder_->getProgram(), result);
        inputLost_ = true;
      }
    }
  }
}

void AudioToWAV::writeToDecoder() {
  if (inputLost_ || inPos_ >= inFill_ || !decoderIn_.valid()) return;
  ssize_t n = ::send(decoderIn_.get(), inBuffer_ + inPos_, static_cast<size_t>(inFill_ - inPos_), MSG_NOSIGNAL);
  if (n > 0) {
    inPos_ += static_cast<int32_t>(n);
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    // The decoder closed its input: what it did not take is lost.
    inputLost_ = true;
    decoderIn_.reset();
  }
}

void AudioToWAV::waitForDecoder() {
  struct pollfd fds[2 + kMaxStages];
  nfds_t count = 0;
  if (state_ != kDecoderEnded) fds[count++] = {output().getOutFd(), POLLIN, 0};
  if (!inputLost_ && inPos_ < inFill_ && decoderIn_.valid()) fds[count++] = {decoderIn_.get(), POLLOUT, 0};
  for (int i = 0; i < kMaxStages; ++i) {
    Process* p = stage(i);
    if (p != nullptr && errors_[i].open && p->getErrFd() >= 0) fds[count++] = {p->getErrFd(), POLLIN, 0};
  }
  if (count == 0) return;
  int ready;
  do {
    ready = ::poll(fds, count, kDecoderSilenceMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    theLog().writef(Log::kState, "%s silent for %d seconds", decoder_->getProgram(), kDecoderSilenceMs / 1000);
    state_ = kDecoderEnded;
    inputLost_ = true;
  }
}

int32_t AudioToWAV::read(const char** block) {
  for (;;) {
    if (state_ != kDecoderEnded) readFromDecoder();
    drainDecoderErrors();

    if (state_ == kDecoderEnded) {
      if (toRead_ == 0 && inputPassedOn()) {
        int32_t n = outFill_;
        outFill_ = 0;
        *block = outBuffer_;
        return n;
      }
      skipDueInput();
      throw new Exception("unexpected end of converter");
    }
    if (outFill_ == kBlockSize) {
      outFill_ = 0;
      *block = outBuffer_;
      return kBlockSize;
    }
    if (!inputLost_ && toRead_ == 0 && inPos_ == inFill_) {
      if (state_ == kReading) return 0;
      if (state_ == kInputFinished) {
        closeDecoderInput();
        state_ = kDecoderInputClosed;
      }
    }
    if (!inputLost_ && inPos_ == inFill_ && toRead_ > 0) {
      size_t want = static_cast<size_t>(std::min(toRead_, kBlockSize));
      size_t got = input_ == nullptr ? 0 : std::fread(inBuffer_, 1, want, input_);
      if (got == 0) {
        // The client is gone: nothing more can be skipped.
        toRead_ = 0;
        throw new Exception("unexpected end of inStream");
      }
      toRead_ -= static_cast<int32_t>(got);
      inPos_ = 0;
      inFill_ = static_cast<int32_t>(got);
    }
    writeToDecoder();
    // Waiting makes sense only for input the decoder has not taken yet, or for
    // the end of its output; otherwise the client or the caller comes first.
    if (inPos_ < inFill_ || inputLost_ || state_ == kDecoderInputClosed) waitForDecoder();
  }
}

void AudioToWAV::makeHeader(uint32_t pcmBytes, unsigned char h[kHeaderSize]) {
  std::memcpy(h, "RIFF", 4);
  putLE32(h + 4, pcmBytes + 36);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  putLE32(h + 16, 16);
  putLE16(h + 20, 1);
  putLE16(h + 22, 2);
  putLE32(h + 24, 44100);
  putLE32(h + 28, 176400);
  putLE16(h + 32, 4);
  putLE16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  putLE32(h + 40, pcmBytes);
}

void AudioToWAV::writeHeader(int fd) const {
  unsigned char h[kHeaderSize];
  makeHeader(static_cast<uint32_t>(total_), h);
  if (::lseek(fd, 0, SEEK_SET) != 0) throw new Exception("cannot write WAV header");
  size_t done = 0;
  while (done < sizeof h) {
    ssize_t n = ::write(fd, h + done, sizeof h - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw new Exception("cannot write WAV header");
    done += static_cast<size_t>(n);
  }
}
