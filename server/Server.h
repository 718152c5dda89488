// Server: one writer-protocol connection: the greeting, the command loop and the
// interface the burning engine and the waiting lines see, over the parts that hold
// the connection's state and the groups that run its commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "proc/Shutdown.h"
#include "reload/Connections.h"
#include "server/AccountCommands.h"
#include "server/Arguments.h"
#include "server/Client.h"
#include "server/ClientInput.h"
#include "server/CommandLine.h"
#include "server/JobCommands.h"
#include "server/OptionCommands.h"
#include "server/ReplyChannel.h"
#include "server/SessionCommands.h"
#include "server/UploadState.h"

class Queue;
class Socket;

// The class actually created is ServerPro, through DVDplusRW; this base holds
// everything that does not depend on DVD writing or on the local-file shortcut. Its
// virtual operations below are the ones those classes replace. A connection object
// is used by its own thread only.
//
// The parts, each the owner of its state: the reply channel (lines to the client),
// the client input (lines and upload bytes from it), the client (who it is), the
// upload state (its session and project). The command groups (accounts, sessions
// and files, options, jobs) work on the parts they are given.
class Server : public BurnConnection {
 public:
  // `socket` must outlive the connection object; its descriptor stays the socket's.
  explicit Server(Socket& socket);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() override;

  // May a DVD medium be requested? Throws when not; CD media are never asked about.
  virtual void checkMedium(const char* medium);
  // The three steps of a file sent in pieces: "putFileContinue", "putFileEnd",
  // "putFileStart". Each sends the command's final reply itself.
  virtual void uploadContinue(int64_t size);
  virtual void uploadEnd(int32_t mode, int64_t time);
  virtual void uploadStart(const char* path, const char* localPath);
  // The HINT lines of the greeting that tell a client what this server offers.
  virtual void sendFeatureHints();

  // The greeting, then one command after another until the client leaves.
  void run();
  // Reads and executes one command line.
  void readCommand();
  // Executes `line` as if the client had sent it (no control characters in it).
  void execute(const char* line);
  // A line read during a job's wait is still to run as the next command.
  bool hasPendingLine() const { return input_.hasPendingLine(); }

  // BurnConnection
  [[gnu::format(printf, 2, 3)]] void replyOK(const char* format, ...) override;
  [[gnu::format(printf, 3, 4)]] void sendLine(const char* word, const char* format, ...) override;
  void sendNumbered(int32_t number, String* text, int32_t level) override;
  String* nextTraceFileName() override { return client_.nextTraceFileName(); }
  int filterCancel(bool inputWaiting) override { return jobs_.filterCancel(inputWaiting); }
  bool inputReadable(int32_t seconds) override { return input_.readable(seconds); }
  bool cancelRequested() override { return jobs_.cancelRequested(); }
  bool sessionView(SessionView* view) override { return uploads_.view(view); }
  time_t connectTime() const override { return client_.startTime(); }

  // Requester
  int32_t requestNumber() const override { return place_->number(); }
  int waitForService(Queue& queue, int32_t maxRank, int32_t key) override {
    return jobs_.waitForService(queue, maxRank, key);
  }
  const char* requesterUser() const override { return client_.user().c_str(); }
  const char* requesterHost() const override { return client_.peerName().toCString(); }

 protected:
  // What the upload steps of the connection classes above work on.
  ReplyChannel& replies() { return replies_; }
  ClientInput& input() { return input_; }
  UploadState& uploads() { return uploads_; }
  const Client& client() const { return client_; }

 private:
  struct Command;
  // The command of that word in any letter case, or nullptr.
  static const Command* findCommand(const std::string& word);

  void greet();
  // How long the client may now stay without a command: a connection that has not
  // logged in and holds no session keeps its place for anonymousIdleSeconds only.
  int32_t idleLimitMs() const;
  // Ends the command loop for the reason the line reader gave, logging it.
  void endOfInput(LineRead why, int32_t idleMs);
  // Splits, decodes, logs, checks and runs one line.
  void dispatch(const char* rawLine);
  // Replaces the password word of "login" and "changePassword" by its hash.
  void hidePassword();
  void saveLineDump();
  void quitCommand();

  // Unknown commands are dumped to the log directory at most this often per connection.
  static constexpr int32_t kLineDumpsPerConnection = 3;

  // The parts, in the order they are built. The reply channel reads the offline
  // flag of the BurnConnection base.
  const int fd_;
  Client client_;
  ClientInput input_;
  ReplyChannel replies_;
  UploadState uploads_;
  // The connection's place in the count; given back at the end of the destructor.
  std::unique_ptr<Connections::Place> place_;

  // The command being run, and the command groups that run commands over it.
  CommandLine words_;
  Arguments arguments_{words_};
  std::string commandWord_;  // as the client wrote it
  bool quit_ = false;
  AccountCommands accounts_{arguments_, replies_, client_, options};
  SessionCommands sessions_{*this, arguments_, replies_, client_, uploads_, input_, options};
  OptionCommands optionCommands_{*this, arguments_, replies_, options};
  JobCommands jobs_{*this, arguments_, replies_, uploads_, input_, quit_};

  // The end of the last command that did something; no-ops, unknown and refused
  // lines leave it, so that they cannot hold a place.
  std::chrono::steady_clock::time_point lastActivity_;
  bool realCommand_ = false;  // set by dispatch for the command being run
  int32_t lineDumps_ = 0;
  std::unique_ptr<Shutdown::Job> runningJob_;  // while a job command runs, its reply included
};
