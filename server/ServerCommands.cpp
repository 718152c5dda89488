// Server: the command table and the interpreter that runs one line: splitting,
// decoding, password hiding, logging, the anonymous gate, project recording and
// the checks every command shares.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "accounts/Accounts.h"
#include "config/Config.h"
#include "lang/ControlCharacters.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/Server.h"

namespace {

// Below any real argument count, so it cannot be mistaken for a limit.
constexpr int8_t kAny = -1;

// Commands a project records instead of running.
const char* const kRecordable[] = {"add", "boot", "medium", "mkdir", "mv", "rm", "type"};

// Commands a client may send before it has logged in when anonymous use is off.
const char* const kBeforeLogin[] = {"client", "login", "newAccount", "setProtocol", "system", "user", "vm"};

// The array's length is deduced, so a list can grow without a count to adjust. Letter case is
// ignored, as in findCommand(), so that a word cannot pass one test and miss the other by its
// spelling.
template <size_t N>
bool inList(const std::string& word, const char* const (&list)[N]) {
  for (const char* entry : list) {
    if (strcasecmp(word.c_str(), entry) == 0) return true;
  }
  return false;
}

}  // namespace

// One row of the command table. The checks and the treatment common to all commands are data here
// and are carried out by dispatch(), so that a handler starts with its argument count, login and
// session already settled.
struct Server::Command {
  enum Kind {
    kCommand,    // does something: keeps the client's place
    kNoop,       // answers OK and is no activity
    kCountOnly,  // answers nothing outside a wait
    kJob,        // runs a job: the server's stop waits for it
  };

  const char* name;
  int8_t minArgs;  // kAny: any number
  // Inclusive, and compared only when minArgs is not kAny.
  int8_t maxArgs;
  // Asked for even when anonymous use is on; the anonymous gate in dispatch() is a separate and
  // earlier test.
  bool needsLogin;
  bool needsSession;
  Kind kind;
  // Without a session, the argument that announces the bytes following the line,
  // which are dropped so that the next line is read where the client put it; 0 for
  // a command without bytes.
  int8_t sizeArgument;
  // Null for kNoop and kCountOnly, which dispatch() finishes itself; the other kinds must have
  // one.
  void (*run)(Server&);
};

const Server::Command* Server::findCommand(const std::string& word) {
  using C = Command;
  // The rows follow the member order of Command. A command whose line is followed by bytes must
  // name its size argument (2 for "putFile" and "putTrack", 1 for "putFileContinue"), or those
  // bytes would be read as commands when no session is open. The many rows that call setFlag()
  // share one handler, which tells the flags apart by the command word. The lambdas capture
  // nothing, so they convert to plain function pointers, and being written inside a member they
  // may reach the private command groups.
  static const Command kCommands[] = {
      {"blank", kAny, kAny, false, false, C::kJob, 0, [](Server& s) { s.jobs_.blank(); }},
      {"burnCopy", kAny, kAny, false, false, C::kJob, 0, [](Server& s) { s.jobs_.burnCopy(); }},
      {"burnSession", kAny, kAny, false, true, C::kJob, 0, [](Server& s) { s.jobs_.burnSession(); }},
      {"cancel", kAny, kAny, false, false, C::kCountOnly, 0, nullptr},
      {"changePassword", 1, 1, true, false, C::kCommand, 0, [](Server& s) { s.accounts_.changePassword(); }},
      {"client", kAny, kAny, false, false, C::kNoop, 0, nullptr},
      {"closeSession", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.closeSession(); }},
      {"getSessionInfo", 1, 1, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.getSessionInfo(); }},
      {"linkFile", 2, 2, false, true, C::kCommand, 0, [](Server& s) { s.sessions_.linkFile(); }},
      {"linkTrack", 2, 2, false, true, C::kCommand, 0, [](Server& s) { s.sessions_.linkTrack(); }},
      {"list", 1, 1, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.list(); }},
      {"listProjects", 0, 0, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.listProjects(); }},
      {"listSessions", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.listSessions(); }},
      {"loadProject", 1, 1, true, false, C::kCommand, 0, [](Server& s) { s.sessions_.loadProject(); }},
      {"login", 2, 2, false, false, C::kCommand, 0, [](Server& s) { s.accounts_.login(); }},
      {"mkdir", 3, 3, false, true, C::kCommand, 0, [](Server& s) { s.sessions_.mkdir(); }},
      {"newAccount", 2, 2, false, false, C::kCommand, 0, [](Server& s) { s.accounts_.newAccount(); }},
      {"newSession", 0, 1, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.newSession(); }},
      {"noop", kAny, kAny, false, false, C::kNoop, 0, nullptr},
      {"openSession", 0, 1, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.openSession(); }},
      {"putFile", 4, 4, false, true, C::kCommand, 2, [](Server& s) { s.sessions_.putFile(); }},
      {"putFileContinue", 1, 1, false, true, C::kCommand, 1, [](Server& s) { s.sessions_.putFileContinue(); }},
      {"putFileEnd", 2, 2, false, true, C::kCommand, 0, [](Server& s) { s.sessions_.putFileEnd(); }},
      {"putFileStart", 1, 2, false, true, C::kCommand, 0, [](Server& s) { s.sessions_.putFileStart(); }},
      {"putTrack", 2, 2, false, true, C::kCommand, 2, [](Server& s) { s.sessions_.putTrack(); }},
      {"quit", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.quitCommand(); }},
      {"remove", 1, 1, false, true, C::kCommand, 0, [](Server& s) { s.sessions_.remove(); }},
      {"resetOptions", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.resetOptions(); }},
      {"saveProject", 1, 1, true, false, C::kCommand, 0, [](Server& s) { s.sessions_.saveProject(); }},
      {"setAcceptEmptyCD", kAny, kAny, false, false, C::kCountOnly, 0, nullptr},
      {"setAcceptKey", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setAcceptKey(); }},
      {"setAcceptKey2", kAny, kAny, false, false, C::kCountOnly, 0, nullptr},
      {"setAcceptMedium", kAny, kAny, false, false, C::kCountOnly, 0, nullptr},
      {"setAcceptWithoutUserID", kAny, kAny, false, false, C::kCountOnly, 0, nullptr},
      {"setBlankTOC", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setBootImage", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setBootImage(); }},
      {"setBurnOffline", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setCloseCD", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setCopies", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setCopies(); }},
      {"setDAO", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setDVDVideo", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setFormat", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setHFS", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setHideContents", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setJoliet", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setLaserOff", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setMedium", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setMedium(); }},
      {"setOverburn", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setProtocol", 1, 1, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setProtocol(); }},
      {"setRejectEmptyCD", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setRejectWithoutUserID", kAny, kAny, false, false, C::kCommand, 0,
       [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setRockRidge", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setFlag(); }},
      {"setShowCdrecord", kAny, kAny, false, false, C::kCommand, 0,
       [](Server& s) { s.optionCommands_.setShowCdrecord(); }},
      {"setShowMkisofs", kAny, kAny, false, false, C::kCommand, 0,
       [](Server& s) { s.optionCommands_.setShowMkisofs(); }},
      {"setSpeed", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setSpeed(); }},
      {"setVerify", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setVerify(); }},
      {"setVolumeID", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.optionCommands_.setVolumeID(); }},
      {"setWaitForEmptyCD", kAny, kAny, false, false, C::kCommand, 0,
       [](Server& s) { s.optionCommands_.setWaitForEmptyCD(); }},
      {"setWriteProtection", kAny, kAny, false, false, C::kCommand, 0,
       [](Server& s) { s.optionCommands_.setWriteProtection(); }},
      {"stat", 1, 1, false, false, C::kCommand, 0, [](Server& s) { s.sessions_.stat(); }},
      {"system", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.accounts_.system(); }},
      {"user", kAny, kAny, false, false, C::kCommand, 0, [](Server& s) { s.accounts_.user(); }},
      {"vm", kAny, kAny, false, false, C::kNoop, 0, nullptr},
  };
  for (const Command& entry : kCommands) {
    // The table is static, so the pointer stays valid after the return.
    if (strcasecmp(word.c_str(), entry.name) == 0) return &entry;
  }
  return nullptr;
}

// The order of the steps is part of the behaviour: passwords are hidden before anything is logged,
// the anonymous gate comes before recording and lookup, and the table's checks come before the
// handler. A refusal is thrown and turned into the reply by execute().
void Server::dispatch(const char* rawLine) {
  // Counted before anything can throw, so that an error from any later step finds an open command
  // to answer.
  replies_.commandBegins();
  Config& config = Config::instance();
  words_.split(rawLine);
  // The protocol level is the one in force before this command runs, so "setProtocol" changes the
  // decoding from the next line on.
  words_.decodeArguments(options.protocol, config.getActiveBoolean(ConfigKey::useUTF8));
  commandWord_ = words_.word(0);
  std::string shown = rawLine;
  // The word itself is replaced, not just the logged text, so the handlers of these two commands
  // also find the hash among their arguments.
  if (strcasecmp(commandWord_.c_str(), "login") == 0 || strcasecmp(commandWord_.c_str(), "changePassword") == 0) {
    hidePassword();
    shown = words_.join();
    // The hash can be longer than the password it replaces, so the rebuilt line may outgrow the
    // buffer it is copied into below.
    if (shown.size() > static_cast<size_t>(ClientInput::kLineSize - 1)) shown.resize(ClientInput::kLineSize - 1);
    // The line buffer is what a dump or a project would keep: it must not hold the
    // password either.
    std::snprintf(input_.line(), ClientInput::kLineSize, "%s", shown.c_str());
  }
  // These commands carry a key, so the log gets the command word alone.
  if (strcasecmp(commandWord_.c_str(), "setAcceptKey") == 0 ||
      strcasecmp(commandWord_.c_str(), "setAcceptKey2") == 0 ||
      strcasecmp(commandWord_.c_str(), "setWriteProtection") == 0) {
    shown = commandWord_;
  }
  // Seven characters match "putFile", "putFileStart", "putFileContinue" and "putFileEnd" but not
  // "putTrack". These and "mkdir" can come once per file, piece or directory, so they are logged
  // at the verbose level.
  bool upload = strncasecmp(commandWord_.c_str(), "putFile", 7) == 0 || strcasecmp(commandWord_.c_str(), "mkdir") == 0;
  int32_t level = upload ? Log::kVerbose : Log::kRequest;
  // readCommand() checked the raw line only; a "login" line joined again from decoded words can
  // hold control characters that were encoded in it.
  theLog().write(level, String::tmp.append("command: <")->append(withoutControlCharacters(shown))->append(">"));

  // Stands before the lookup, so an unknown word from such a client gets this same refusal and
  // leaves no dump.
  if (!client_.loggedIn() && !config.getActiveBoolean(ConfigKey::anonymousUse) && !inList(commandWord_, kBeforeLogin)) {
    throw new Exception("Anonymous use is not permitted.");
  }
  // While a project is recorded, these lines are stored as the client wrote them, without lookup
  // or argument checks. Except for "mkdir" the recordable words have no row in the table, so
  // outside a recording they are unknown commands.
  if (uploads_.recording()) {
    if (inList(commandWord_, kRecordable)) {
      realCommand_ = true;
      uploads_.record(input_.line());
      replies_.replyOK("%s", "");
      return;
    }
    // Any other command ends the recording and then goes on to be run as usual, even if it is
    // refused further down; "list" alone leaves the project open.
    if (strcasecmp(commandWord_.c_str(), "list") != 0) uploads_.stopProject();
  }
  // An empty line is refused before the lookup, so it is not dumped as an unknown command.
  if (words_.count() == 0) throw new Exception("empty command");

  const Command* entry = findCommand(commandWord_);
  if (entry == nullptr) {
    saveLineDump();
    throw new Exception("unknown command");
  }
  int32_t args = words_.argumentCount();
  // kAny has to be tested first: taken as a limit, a maximum of -1 would refuse every count.
  // "putFileStart" with its limits 1 and 2 accepts one or two arguments and refuses none or three.
  if (entry->minArgs != kAny && (args < entry->minArgs || args > entry->maxArgs)) {
    // This command has an error text of its own, which quotes the word as the client spelled it;
    // the comparison uses the table's spelling, so it can be exact.
    if (std::strcmp(entry->name, "getSessionInfo") == 0) throw new Exception("in command %s", commandWord_.c_str());
    throw new Exception("error in command");
  }
  if (entry->needsLogin && !client_.loggedIn()) throw new Exception("Not logged in.");
  if (entry->needsSession && !uploads_.hasSession()) {
    // The bytes of an upload follow its line whatever the answer; dropping them keeps
    // the next line where the client put it. A size that is not valid announces no
    // bytes: it is refused before anything is read, as it is with a session.
    if (entry->sizeArgument > 0) input_.skip(arguments_.size(entry->sizeArgument));
    throw new Exception("no open session");
  }
  // Set only after the checks, so a refused line does not extend the idle time. A handler that
  // throws later has still counted as activity.
  realCommand_ = entry->kind != Command::kNoop && entry->kind != Command::kCountOnly;
  switch (entry->kind) {
    case Command::kNoop:
      replies_.replyOK("%s", "");
      return;
    case Command::kCountOnly:
      // Takes back the count made at the top without sending a line; left open, it would let a
      // later surplus reply through to the client.
      replies_.answeredWithoutReply();
      return;
    case Command::kJob:
      // The server's stop waits for a job until its session is closed and its reply
      // is out (execute() lets go).
      runningJob_ = std::make_unique<Shutdown::Job>();
      break;
    case Command::kCommand:
      break;
  }
  // The two kinds without a handler have returned above, so the pointer is set here.
  entry->run(*this);
}

// Word 0 is the command, so the password is word 2 of "login" and word 1 of "changePassword". If
// it is missing, as in a "login" with one argument (count 2, index 2), nothing is replaced and the
// argument check refuses the line later.
void Server::hidePassword() {
  int32_t index = strcasecmp(commandWord_.c_str(), "login") == 0 ? 2 : 1;
  if (words_.count() <= index) return;
  std::string& password = words_.mutableWord(index);
  std::string hash = Accounts::hashPassword(password.c_str());
  // Overwritten before the assignment, which may move the string to new storage and would then
  // leave the plain password behind in the old.
  std::fill(password.begin(), password.end(), '\0');
  password = hash;
}

// The reply goes out first; quit_ only stops the loop in run() from reading another line once this
// command has returned.
void Server::quitCommand() {
  theLog().write(Log::kRequest, "connection terminated by client");
  replies_.replyOK("%s", "");
  quit_ = true;
}
