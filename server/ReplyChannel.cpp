// ReplyChannel: formatting, counting and writing the lines to the client.
#include "server/ReplyChannel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "burn/BurnConnection.h"
#include "lang/Log.h"
#include "lang/String.h"

void ReplyChannel::replyOK(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreply("OK", format, args);
  va_end(args);
}

void ReplyChannel::replyError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreply("ERR", format, args);
  va_end(args);
}

void ReplyChannel::replyError(String* text) {
  TmpString owned(text);
  replyError("%s", owned ? owned->toCString() : "");
}

void ReplyChannel::vreply(const char* word, const char* format, va_list args) {
  if (offline_) return;
  if (openCommands_ == 0) {
    theLog().writef(Log::kRequest, "error: openCommands = %d", openCommands_);
    return;
  }
  char text[kReplyLimit + 1];
  std::vsnprintf(text, sizeof text, format, args);
  text[std::strcspn(text, "\n")] = '\0';
  writeLine(std::string(word) + " " + text + "\n");
  openCommands_--;
}

void ReplyChannel::sendLine(const char* word, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsendLine(word, format, args);
  va_end(args);
}

void ReplyChannel::vsendLine(const char* word, const char* format, va_list args) {
  if (offline_) return;
  if (std::strcmp(word, "CDRECORD") == 0 && !showCdrecord_) return;
  if (std::strcmp(word, "MKISOFS") == 0 && !showMkisofs_) return;
  char text[kReplyLimit + 1];
  std::vsnprintf(text, sizeof text, format, args);
  text[std::strcspn(text, "\n")] = '\0';
  writeLine(std::string(word) + " " + text + "\n");
}

void ReplyChannel::sendLine(const char* word, String* text) {
  TmpString owned(text);
  sendLine(word, "%s", owned ? owned->toCString() : "");
}

void ReplyChannel::sendNumbered(int32_t number, String* text, int32_t level) {
  TmpString owned(text);
  std::string body = std::to_string(number) + " " + (owned ? owned->toCString() : "");
  if (level < BurnConnection::kNotLogged) theLog().write(level, body.c_str());
  if (offline_) return;
  body.resize(std::strcspn(body.c_str(), "\n"));
  writeLine(body + "\n");
}

void ReplyChannel::writeLine(const std::string& text) {
  // A client that stops reading must not hold the connection's thread for ever; a
  // failed write changes nothing, and a client that has gone is noticed at the next
  // read. After one such stall the client counts as gone for writing, so that a long
  // listing does not wait a minute per line.
  if (writeStalled_) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd_, POLLOUT, 0};
      int r = ::poll(&p, 1, kWriteTimeoutMs);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
      writeStalled_ = true;
      theLog().write(Log::kRequest, "client does not read: further replies are dropped");
    }
    return;
  }
}
