// JobMonitor: what a running job's reply lines say about the queue, the writer and the disc.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/ReplyLine.h"

class JobMonitor {
 public:
  enum class Kind { kSession, kCopy, kBlank };
  // The step the job is in; the numbered steps after kDetected each get a bar.
  enum class Phase { kStarting, kQueued, kReserved, kDetected, kImage, kWriting, kFixating, kVerifying, kBlanking, kFormatting };

  // What a line changed, for the display and the dialogue with the user.
  enum class Event {
    kNothing,
    kWaiting,       // rank or writer status changed while queued
    kReserved,      // a writer waits for a disc
    kDetected,      // the disc was taken
    kPhase,         // a new step began
    kProgress,      // the current step moved on
    kQuestion,      // the disc was refused; `question()` tells why and how to take it
    kNotBlank,      // a written disc was pushed out; only blank ones are taken
    kMasterPrompt,  // the copy's source disc is wanted; `masterPrompt()`
    kToolLine,      // a line of cdrecord, mkisofs, growisofs or TRVverify
  };

  // A refused disc and the answer that takes it all the same.
  struct Question {
    int code = 0;
    std::string serverText;  // the server's own words, for messages
    std::string prompt;      // the question to ask, without the answer choices
    std::string answer;      // the command that takes the disc ("setAcceptKey " + key for a key)
    std::string flag;        // the client option that answers it off a terminal
    bool wantsKey = false;   // the answer is a key the user types
  };

  explicit JobMonitor(Kind kind) : kind_(kind) {}

  Event take(const ReplyLine& line);
  // The writer was reserved for a job that goes on without the client: the
  // reservation message came, but no "writer reserved".
  void reservedOffline();

  Kind kind() const { return kind_; }
  Phase phase() const { return phase_; }
  int rank() const { return rank_; }
  // The writers' status lines of the latest round, in writer order.
  std::vector<std::string> writers() const;
  int percent() const { return percent_; }
  int mbDone() const { return mbDone_; }
  int mbTotal() const { return mbTotal_; }
  int fifo() const { return fifo_; }  // -1 when cdrecord has not told
  // How many times a writer was reserved: one per copy.
  int reservations() const { return reservations_; }
  // The writer as the reservation message names it: number and description (0/"" when unknown).
  int writerNumber() const { return writerNumber_; }
  const std::string& writerDescription() const { return writerDescription_; }
  const Question& question() const { return question_; }
  const std::string& masterPrompt() const { return masterPrompt_; }
  bool discClosed() const { return discClosed_; }
  bool detected() const { return detectedOnce_; }
  bool verifyStarted() const { return verifyStarted_; }
  // Bytes written to the disc as far as the tools told; 0 when unknown.
  uint64_t bytesWritten() const;

  static const char* phaseName(Phase phase);
  // Whether a phase shows a progress bar.
  static bool hasBar(Phase phase) { return phase >= Phase::kImage; }

 private:
  Event hint(const std::string& text);
  Event numbered(int number, const std::string& text);
  Event toolLine(const std::string& text);
  Event enter(Phase phase);
  void readReservationMessage();

  Kind kind_;
  Phase phase_ = Phase::kStarting;
  int rank_ = 0;
  std::map<int, std::string> writers_;
  int percent_ = 0;
  int mbDone_ = 0;
  int mbTotal_ = 0;
  int fifo_ = -1;
  int reservations_ = 0;
  int writerNumber_ = 0;
  std::string writerDescription_;
  std::vector<std::string> infoLines_;  // since the last reservation
  Question question_;
  std::string foundMedium_;  // the first of the two 901 lines
  std::string foundKey_;     // the 903 line before 905
  std::string masterPrompt_;
  bool discClosed_ = false;
  bool detectedOnce_ = false;
  bool verifyStarted_ = false;
  uint64_t trackBytes_ = 0;     // cdrecord's "Total bytes read/written" of the tracks so far
  uint64_t imageBytes_ = 0;     // mkisofs's measured image
  uint64_t dvdKilobytes_ = 0;   // growisofs's "KByte" count
};
