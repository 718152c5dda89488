// JobRunner: one burn, copy or blank job from its command line to the server's final reply.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "client/JobDisplay.h"
#include "client/JobMonitor.h"

class WriterConnection;

class JobRunner {
 public:
  struct Settings {
    JobMonitor::Kind kind = JobMonitor::Kind::kSession;
    std::string medium;  // the medium asked for; empty: any
    bool multi = false;
    bool verify = false;
    bool dummy = false;
    int copies = 1;
    bool showTools = false;    // relay the tools' lines
    bool verbose = false;      // relay every line
    bool interactive = false;  // ask the user on the terminal when a disc is refused
    bool bars = false;         // progress bars on standard error
    bool notes = false;        // messages on standard error
    // Answers given beforehand, for use off a terminal.
    bool acceptMedium = false;
    bool acceptEmpty = false;
    bool acceptWithoutKey = false;
    bool acceptKeyGiven = false;
    // The longest silence of the server before the client gives up; 0: none.
    int silenceSeconds = 0;
  };

  enum class Outcome {
    kDone,       // the server reported success
    kOffline,    // the writer is reserved and the job goes on without the client
    kRefused,    // ended before the disc was taken: no writer, no disc, a refused disc
    kFailed,     // failed once the disc was taken: a tool or the drive
    kCancelled,  // ended after the user's Ctrl-C
  };
  struct Result {
    Outcome outcome = Outcome::kRefused;
    std::vector<std::string> messages;  // for standard error, the server's text last
    std::string summary;                // for standard output after success
  };

  // `connection` must outlive the runner; the display draws on standard error.
  JobRunner(WriterConnection& connection, const Settings& settings);
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Sends `jobLine` and follows the job to its end. The first SIGINT or SIGTERM
  // sends "cancel" and waits for the job's own answer; the second throws
  // Interrupted. Throws ConnectionLost when the server goes or stays silent too long.
  Result run(const std::string& jobLine);

 private:
  void onEvent(JobMonitor::Event event, const ReplyLine& line);
  void onQuestion(const JobMonitor::Question& question);
  void onAnswer();
  void cancel();
  void drawStep();
  std::string reservedPrompt() const;
  std::string summary() const;
  Result finish(const ReplyLine& final);

  WriterConnection& connection_;
  Settings settings_;
  JobMonitor monitor_;
  JobDisplay display_;
  bool cancelSent_ = false;
  bool userCancelled_ = false;
  JobMonitor::Phase cancelPhase_ = JobMonitor::Phase::kStarting;
  std::string refusal_;  // why the client itself cancelled
  bool asking_ = false;
  bool stdinOpen_ = true;
  JobMonitor::Question asked_;
  int autoAnswers_ = 0;
  std::chrono::steady_clock::time_point reservedAt_;
};
