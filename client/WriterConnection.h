// WriterConnection: one dialogue with a server over its writer protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/FeatureHints.h"
#include "client/ReplyLine.h"
#include "lang/Fd.h"

class WriterConnection {
 public:
  struct Options {
    std::string host = "localhost";
    int port = 12411;
    // Ask the web side of the port for the protocol at once instead of keeping
    // silent until the server decides that no browser is calling (10 seconds).
    bool useDoor = true;
    // Longest time the server may stay silent, or leave sent data unread, once the
    // greeting is over; 0 waits for ever.
    int idleSeconds = 600;
  };

  // The lines of one command up to and including its final OK or ERR line.
  struct Reply {
    ReplyLine final;
    std::vector<ReplyLine> lines;  // everything before the final line
    bool ok() const { return final.kind == ReplyLine::Kind::kOk; }
    // The texts of the HINT lines, in order.
    std::vector<std::string> hints() const;
  };

  // Called for every line before the final one while a reply is read.
  using LineHandler = std::function<void(const ReplyLine&)>;

  // The longest command line the server reads as one command (without the line feed).
  static constexpr size_t kMaxLine = 1022;

  // Connects and reads the greeting. Throws ConnectionLost when the server cannot be
  // reached or leaves, ServerRefusal when the greeting ends with ERR (a server in
  // error state, or too many users). The result is owned by the caller.
  static std::unique_ptr<WriterConnection> open(const Options& options);

  WriterConnection(const WriterConnection&) = delete;
  WriterConnection& operator=(const WriterConnection&) = delete;
  ~WriterConnection() = default;

  const FeatureHints& features() const { return features_; }
  // The INFO texts of the greeting; the first names the server and its version.
  const std::vector<std::string>& greeting() const { return greeting_; }
  // "host:port", for messages.
  const std::string& peer() const { return peer_; }

  // Sends one command line and reads its reply. Throws ServerRefusal with the
  // server's text when the reply is ERR.
  Reply call(const std::string& line, const LineHandler& onLine = {});
  // The same, but an ERR reply is returned rather than thrown.
  Reply callChecked(const std::string& line, const LineHandler& onLine = {});

  // The pieces of `call`, for commands whose bytes follow their line and for
  // keeping several commands on the way at once.
  void sendLine(const std::string& line);
  void sendBytes(const char* data, size_t length);
  Reply readReply(const LineHandler& onLine = {});
  // True when a complete line has arrived, so that reading it will not wait.
  bool lineWaiting();

  // For a job, whose lines come while the user may answer questions: waits up to
  // `timeoutMs` for the next line, watching `alsoFd` (-1: none) too. kLine fills
  // `line`; kInput says that `alsoFd` can be read; kNone that the time passed or a
  // signal came. Throws ConnectionLost when the server has gone.
  enum class Poll { kLine, kInput, kNone };
  Poll pollLine(ReplyLine& line, int timeoutMs, int alsoFd = -1);
  // Ends the connection without a goodbye: a job that goes on without the client
  // answers nothing more.
  void close() { fd_.reset(); }

 private:
  explicit WriterConnection(const Options& options);
  // One connection attempt: connect, maybe knock at the door, read the greeting.
  // Returns false when the door is not open on this port (the caller retries silently).
  bool tryGreeting(bool useDoor);
  void connectSocket();
  // False at end of input or when `timeoutSeconds` (0: for ever) pass without a line.
  enum class Read { kLine, kEnd, kTimeout };
  Read readLine(std::string& line, int timeoutSeconds);
  [[noreturn]] void lost(const std::string& what);
  [[noreturn]] void lostWhileSending(int err);

  Options options_;
  std::string peer_;
  Fd fd_;
  std::string input_;  // bytes received and not yet taken as lines
  FeatureHints features_;
  std::vector<std::string> greeting_;
};
