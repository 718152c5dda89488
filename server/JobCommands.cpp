// JobCommands: the job commands and the waits of a job.
#include "server/JobCommands.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "burn/BurnJobs.h"
#include "burn/MediumInspection.h"
#include "burn/VerifyOutput.h"
#include "config/Config.h"
#include "lang/ControlCharacters.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "proc/Queue.h"
#include "proc/Shutdown.h"
#include "server/ClientInput.h"
#include "server/CommandLine.h"
#include "server/OptionCommands.h"
#include "server/ReplyChannel.h"
#include "server/Server.h"
#include "server/ServerSupport.h"
#include "server/UploadState.h"

void JobCommands::burnSession() {
  std::string text = arguments_.join();
  Options& options = connection_.options;
  if (text.find("multi") != std::string::npos) options.closeCD = 0;
  if (text.find("offline") != std::string::npos) options.burnOffline = 1;
  // The session is closed after the job whatever became of it.
  try {
    if (arguments_.argumentCount() == 1 && strcasecmp(arguments_.word(1).c_str(), "--reserveWriterOffline") == 0) {
      // What can fail before a writer is reserved is answered while the client listens.
      BurnJobs::checkSession(connection_);
      replies_.replyOK("reserving and burning offline");
      connection_.offline = true;
      options.burnOffline = 1;
    }
    BurnJobs::burnSession(connection_);
  } catch (Exception*) {
    uploads_.close();
    throw;
  }
  uploads_.close();
}

void JobCommands::burnCopy() {
  Config& config = Config::instance();
  if (!config.getActiveBoolean(ConfigKey::copySupport) || !config.writers().cdReaderPresent.load()) {
    throw new Exception("not supported");
  }
  BurnJobs::burnCopy(connection_);
}

void JobCommands::blank() {
  std::string rest;
  for (int32_t i = 1; i < arguments_.count(); i++) rest += (i > 1 ? " " : "") + arguments_.word(i);
  BurnJobs::blank(connection_, rest.c_str());
}

int JobCommands::waitForService(Queue& queue, int32_t maxRank, int32_t key) {
  theLog().write(Log::kState, String::tmp.append("Server::waitForService ")->append(maxRank));
  int32_t rank = queue.getRank(key);
  int32_t previous = rank + 1;
  int cancelled = 0;
  while (rank > maxRank) {
    // Nobody is served any more; the job reports why.
    if (Shutdown::stopping()) return 1;
    if (rank < previous) {
      theLog().write(Log::kRequest, String::tmp.append("Server::waitForService")
                                        ->append(" until ")
                                        ->append(maxRank + 1)
                                        ->append(" now ")
                                        ->append(rank + 1));
      replies_.sendLine("HINT", "rank %d", rank - maxRank);
    }
    if (connection_.offline) {
      ::sleep(1);
    } else {
      connection_.sendWriterStatus();
      cancelled = filterCancel(input_.readable(1));
    }
    previous = rank;
    rank = queue.getRank(key);
    if (rank <= maxRank) break;
    if (cancelled) {
      theLog().write(Log::kState, "Server::waitForService cancelled");
      return cancelled;
    }
  }
  theLog().write(Log::kState,
                 String::tmp.append("Server::waitForService ")->append(rank)->append(" <= ")->append(maxRank));
  return 0;
}

bool JobCommands::cancelRequested() {
  if (connection_.offline || input_.stream() == nullptr || !input_.readable(0)) return false;
  char text[ClientInput::kLineSize];
  LineRead got = input_.read(text, -1, clientTimeLimits().lineMs);
  if (got != LineRead::kLine) {
    // The client has gone: the job finishes without it.
    connection_.offline = true;
    return false;
  }
  if (VerifyOutput::isCancelLine(text)) return true;
  // Nothing but a cancel is heard while the disc is compared.
  theLog().write(Log::kRequest,
                 String::tmp.append("unexpected input during verify: ")->append(withoutControlCharacters(text)));
  return false;
}

int JobCommands::filterCancel(bool inputWaiting) {
  if (!inputWaiting) return 0;
  // A job's waits have their own limits: only a line once begun must become whole.
  LineRead got = input_.readLine(-1, clientTimeLimits().lineMs);
  if (got != LineRead::kLine) {
    if (got == LineRead::kSlow) {
      ClientInput::logEnd(got, clientTimeLimits().idleMs);
      quit_ = true;
    }
    return 1;
  }
  input_.setPendingLine(true);
  char copy[ClientInput::kLineSize];
  std::memcpy(copy, input_.line(), sizeof copy);
  copy[ClientInput::kLineSize - 1] = '\0';
  char* save = nullptr;
  const char* word = strtok_r(copy, " \t\n\r", &save);
  const char* argument = word ? strtok_r(nullptr, " \t\n\r", &save) : nullptr;
  if (word == nullptr) return 1;
  Options& options = connection_.options;
  std::string logged = word;
  if (strcasecmp(word, "setBurnOffline") == 0) {
    connection_.offline = true;
    options.burnOffline = 1;
    theLog().write(Log::kRequest, "Server::filterCancel: setBurnOffline");
    return 0;
  }
  if (strcasecmp(word, "setAcceptEmptyCD") == 0) {
    options.rejectEmptyCD = 0;
  } else if (strcasecmp(word, "setAcceptKey") == 0 || strcasecmp(word, "setAcceptKey2") == 0) {
    // The answer carries its key in the form the command itself has outside a wait,
    // so that a key with a blank or a letter beyond ASCII can unlock a disc too.
    if (argument != nullptr) {
      options.acceptKey = OptionCommands::keyText(
          CommandLine::decode(argument, options.protocol, Config::instance().getActiveBoolean(ConfigKey::useUTF8)),
          options.protocol);
    } else {
      options.acceptKey.assign(kPlaceholderAcceptKey);
    }
    logged = "setAcceptKey2";
  } else if (strcasecmp(word, "setAcceptMedium") == 0) {
    options.requestedMedium.assign(connection_.medium.mediumType);
  } else if (strcasecmp(word, "setAcceptWithoutUserID") == 0) {
    options.rejectWithoutUserID = 0;
  } else {
    return 1;
  }
  input_.setPendingLine(false);
  theLog().write(Log::kRequest, String::tmp.append("Server::filterCancel: ")->append(logged));
  // The disc ejected by the medium check goes back in to be examined again.
  if (connection_.writerIndex != BurnConnection::kNoDrive) {
    try {
      MediumInspection::loadTray(connection_);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kRequest, String::tmp.append("loadTray: ")->append(owned->message));
    }
  }
  return 0;
}
