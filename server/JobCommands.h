// JobCommands: the commands that hand the connection to the burning engine
// ("burnSession", "burnCopy", "blank"), and what the connection does for a job
// that waits: it waits for its turn in a line, and hears the client meanwhile.
#pragma once

#include <cstdint>

#include "server/Arguments.h"

class ClientInput;
class Queue;
class ReplyChannel;
class Server;
class UploadState;

// A job runs on the connection's thread and sends the command's final reply. The
// parts it works on are the connection's and outlive the group; the connection
// itself is the job's BurnConnection. `quit` is the command loop's end, set when
// the client's line does not become whole during a wait.
class JobCommands {
 public:
  JobCommands(Server& connection, const Arguments& arguments, ReplyChannel& replies, UploadState& uploads,
              ClientInput& input, bool& quit)
      : connection_(connection),
        arguments_(arguments),
        replies_(replies),
        uploads_(uploads),
        input_(input),
        quit_(quit) {}
  JobCommands(const JobCommands&) = delete;
  JobCommands& operator=(const JobCommands&) = delete;

  // The session is closed after the job whatever became of it.
  void burnSession();
  void burnCopy();
  void blank();

  // Requester::waitForService: waits until `key` holds at most rank `maxRank` in
  // `queue`, sending the rank and the writer status and hearing the client once a
  // second. 0 when served, non-zero when the client cancelled or the server stops.
  int waitForService(Queue& queue, int32_t maxRank, int32_t key);
  // BurnConnection::filterCancel: with `inputWaiting` reads the client's line and
  // takes the accepting commands and "setBurnOffline"; any other line is left for
  // the command loop and ends the wait (non-zero).
  int filterCancel(bool inputWaiting);
  // BurnConnection::cancelRequested: true when the client sent a cancel line.
  bool cancelRequested();

 private:
  Server& connection_;
  const Arguments& arguments_;
  ReplyChannel& replies_;
  UploadState& uploads_;
  ClientInput& input_;
  bool& quit_;
};
