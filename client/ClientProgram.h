// ClientProgram: the command line of TRVclient, its commands and its exit codes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/CommandArguments.h"
#include "client/JobMonitor.h"
#include "client/JobRunner.h"
#include "client/WriterConnection.h"

class ClientProgram {
 public:
  // Exit codes: scripts tell a refusal from a broken line or a typing error.
  static constexpr int kSuccess = 0;
  static constexpr int kFailed = 1;       // the server refused, or a local file failed
  static constexpr int kUsage = 2;        // the command line is wrong
  static constexpr int kUnreachable = 3;  // no connection, or the connection was lost
  static constexpr int kJobFailed = 4;    // a job failed at the writer once it had taken the disc
  static constexpr int kInterrupted = 130;  // as a shell reports a Ctrl-C

  ClientProgram() = default;
  ClientProgram(const ClientProgram&) = delete;
  ClientProgram& operator=(const ClientProgram&) = delete;

  // Runs the whole program on `args` (without the program name) and returns the
  // exit code; messages go to standard error, results to standard output.
  int run(const std::vector<std::string>& args);

  struct Command;

 private:
  using Items = std::vector<CommandArguments::Item>;

  int dispatch(const std::vector<std::string>& args);
  void printHelp(const Command* command) const;
  // The server and the account that the command line left open, from the
  // environment, then from the configuration file, then the defaults.
  void settle();
  // Connects, identifies the client and logs in when a user was named.
  std::unique_ptr<WriterConnection> connect(bool identify = true);
  // Says goodbye; a server that has gone already does not matter any more.
  void quit(WriterConnection& connection);
  void note(const std::string& text) const;
  WriterConnection::LineHandler chatter() const;
  // Opens the session of -s (or a new unnamed one) for `upload` and `link`.
  void openSession(WriterConnection& connection, const std::string& name, bool replace);
  // The command lines of the job options in `items` (checked before anything is
  // sent), with what the job must know of them.
  struct JobPlan {
    JobRunner::Settings settings;
    std::vector<std::pair<std::string, std::string>> lines;  // option, command line
  };
  static JobPlan planJob(const Items& items, JobMonitor::Kind kind);
  // Sends the plan's options, then the job line, and follows the job; returns the
  // exit code. The session (for a burn) is open already.
  int runJob(WriterConnection& connection, const JobPlan& plan, const std::string& jobLine);

  int cmdHello(const Items& items);
  int cmdUpload(const Items& items);
  int cmdBurn(const Items& items);
  int cmdCopy(const Items& items);
  int cmdBlank(const Items& items);
  int cmdStatus(const Items& items);
  int cmdSessions(const Items& items);
  int cmdInfo(const Items& items);
  int cmdList(const Items& items);
  int cmdStat(const Items& items);
  int cmdLink(const Items& items);
  int cmdUserAdd(const Items& items);
  int cmdPasswd(const Items& items);
  int cmdProject(const Items& items);
  int cmdHelp(const Items& items);

  static const std::vector<Command>& commands();
  static const Command* findCommand(const std::string& name);

  WriterConnection::Options connectionOptions_;
  // What the command line said; settle() fills in the rest.
  std::optional<std::string> givenHost_;
  std::optional<int> givenPort_;
  std::optional<std::string> givenUser_;
  std::string user_;
  std::string passwordFile_;
  bool passwordFilePrivate_ = false;  // from the configuration: it must be the user's alone
  bool quiet_ = false;
  bool verbose_ = false;
  bool chatty_ = false;  // notes and the progress bar: a terminal, or asked for
};
