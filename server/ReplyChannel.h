// ReplyChannel: the lines a writer-protocol connection sends its client: the one
// final reply of each command, the informational lines and the numbered lines.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class String;

// Every command (and the greeting) is counted when it begins and answered at most
// once: a final reply without an open command is dropped and logged. Nothing is
// written while the connection is offline, and after one write that the client
// did not take within a minute nothing more is (a client that stops reading holds
// no thread). Used by the connection's own thread only.
class ReplyChannel {
 public:
  // Texts of the final and named lines are cut to this many bytes before their
  // first newline.
  static constexpr int32_t kReplyLimit = 8190;

  // Writes to `fd`, which stays the socket's; `offline` is the connection's flag,
  // which outlives the channel.
  ReplyChannel(int fd, const bool& offline) : fd_(fd), offline_(offline) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  // A command begins: it waits for its final reply.
  void commandBegins() { openCommands_++; }
  // A command that is answered by nothing ("cancel" and the accepting commands
  // outside a wait) counts as answered.
  void answeredWithoutReply() {
    if (openCommands_ > 0) openCommands_--;
  }

  // The final lines "OK <text>" and "ERR <text>". A format is never outside text.
  [[gnu::format(printf, 2, 3)]] void replyOK(const char* format, ...);
  [[gnu::format(printf, 2, 3)]] void replyError(const char* format, ...);
  // Takes ownership of `text`.
  void replyError(String* text);
  // `word` is "OK" or "ERR".
  void vreply(const char* word, const char* format, va_list args);
  // "<word> <text>" ("INFO", "HINT", "CDRECORD", "MKISOFS", "TRVverify"); the tool
  // words only when the client asked for their lines.
  [[gnu::format(printf, 3, 4)]] void sendLine(const char* word, const char* format, ...);
  void vsendLine(const char* word, const char* format, va_list args);
  // Takes ownership of `text`.
  void sendLine(const char* word, String* text);
  // "<number> <text>"; below BurnConnection::kNotLogged it is logged at that level
  // too. Takes `text`.
  void sendNumbered(int32_t number, String* text, int32_t level);

  // "setShowCdrecord", "setShowMkisofs" and protocol level 2 and above.
  void showCdrecord() { showCdrecord_ = true; }
  void showMkisofs() { showMkisofs_ = true; }

 private:
  static constexpr int32_t kWriteTimeoutMs = 60000;

  void writeLine(const std::string& text);

  const int fd_;
  const bool& offline_;
  int32_t openCommands_ = 0;
  bool showCdrecord_ = false;
  bool showMkisofs_ = false;
  bool writeStalled_ = false;
};
