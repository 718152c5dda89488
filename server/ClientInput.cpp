// ClientInput: the stream over the client's socket and the current command line.
#include "server/ClientInput.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "lang/FileUtil.h"
#include "lang/Log.h"

ClientInput::ClientInput(int fd) {
  if (fd < 0) return;
  // Commands are waited for with a time limit; this one bounds the reads inside a
  // command too (the bytes of an upload), so a client that stops sending in the
  // middle cannot hold its place for ever. Jobs read only what has arrived.
  struct timeval idle = {clientTimeLimits().idleMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  stream_.reset(::fdopen(copy, "r"));
  if (!stream_) ::close(copy);
}

LineRead ClientInput::read(char* buffer, int32_t idleMs, int32_t lineMs) {
  if (!stream_) {
    buffer[0] = '\0';
    return LineRead::kEnd;
  }
  return readCommandLine(stream_.get(), buffer, kLineSize, idleMs, lineMs);
}

void ClientInput::skip(int64_t count) {
  if (stream_ && count > 0) skipBytes(stream_.get(), count);
}

bool ClientInput::readable(int32_t seconds) {
  if (!stream_) return false;
  if (streamHasBufferedInput(stream_.get())) return true;
  return waitReadable(stream_.get(), seconds) > 0;
}

void ClientInput::logEnd(LineRead why, int32_t idleMs) {
  if (why == LineRead::kIdle) {
    theLog().writef(Log::kState, "no command for %d seconds: connection closed", idleMs / 1000);
  } else if (why == LineRead::kSlow) {
    theLog().writef(Log::kState, "command line not complete %d seconds after its first byte: connection closed",
                    clientTimeLimits().lineMs / 1000);
  } else {
    theLog().write(Log::kRequest, "fgets(..., inStream) == NULL");
  }
}
