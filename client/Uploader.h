// Uploader: sends an upload plan into a session, keeping several commands on the way.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "client/ProgressMeter.h"
#include "client/UploadPlan.h"

class WriterConnection;

class Uploader {
 public:
  // `connection` and `meter` must outlive the uploader.
  Uploader(WriterConnection& connection, ProgressMeter& meter);
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // Sends every item of `plan` into the open session. Throws ServerRefusal with the
  // item and the server's text at the first refused command, after the replies of
  // the commands already sent have come in; Exception for a local file that cannot
  // be read; ConnectionLost when the server goes.
  void run(const UploadPlan& plan);

  // The command lines of an item, given its size when it is sent. Large files and
  // tracks are sent in pieces, because the server reads sizes as signed 32-bit
  // numbers; `pieces` gets the byte count that follows each line (0: none).
  static std::vector<std::string> commandLines(const UploadPlan::Item& item, uint64_t size,
                                               std::vector<uint64_t>* pieces);
  // The longest line `commandLines` can make for an item; the plan is refused when
  // one is longer than the server reads.
  static size_t longestLine(const UploadPlan::Item& item);

  uint64_t bytesSent() const { return bytesSent_; }

 private:
  void sendItem(const UploadPlan::Item& item);
  void sendCommand(const std::string& line, const std::string& what);
  void sendContent(int fd, uint64_t length, const std::string& what);
  // Takes the replies that have arrived without waiting; `wait` takes one at least.
  void collect(bool wait);

  WriterConnection& connection_;
  ProgressMeter& meter_;
  std::deque<std::string> pending_;  // what each command on the way is about
  std::string refusal_;              // the first ERR, with what it was about
  std::string localFailure_;
  uint64_t bytesSent_ = 0;
  uint64_t total_ = 0;
};
