// Requester: what the waiting lines and the writer status table need from a connection.
#pragma once

#include <cstdint>

class Queue;
class String;

// Implemented by the writer-protocol connection, so that the spool store and the
// burning engine can queue a client without knowing the protocol. A Requester is used
// only by its own connection's thread.
class Requester {
 public:
  virtual ~Requester() = default;

  // The connection number: unique for the process, the key of its requests.
  virtual int32_t requestNumber() const = 0;
  // Waits until `key` holds at most rank `maxRank` in `queue`, telling the client its
  // rank while it waits. 0, or non-zero when the client cancelled the wait.
  virtual int waitForService(Queue& queue, int32_t maxRank, int32_t key) = 0;
  // The account name and the peer address shown to others for the holder of a writer;
  // valid as long as the Requester.
  virtual const char* requesterUser() const = 0;
  virtual const char* requesterHost() const = 0;
};
