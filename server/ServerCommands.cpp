// Server: the command interpreter and the commands for identity, accounts, sessions,
// uploads, server files and projects.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "accounts/Accounts.h"
#include "burn/Mail.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
#include "server/LoginDelay.h"
#include "server/Server.h"
#include "server/ServerSupport.h"
#include "store/AudioHeaders.h"
#include "store/AudioToWAV.h"
#include "store/Session.h"
#include "store/Store.h"

struct Server::CommandEntry {
  const char* name;
  int8_t minArgs;  // -1: any number
  int8_t maxArgs;
  bool needsLogin;
  bool needsSession;
  Handler handler;
};

namespace {

constexpr int8_t kAny = -1;
constexpr int32_t kMaxListedSessions = 100;

const char* const kReservedNames[] = {"CDinfos", "archive", "bin",      "config", "connects", "lineStr",
                                      "log",     "projects", "root",   "sessions", "vlog"};

// Commands a project records instead of running.
const char* const kRecordable[] = {"add", "boot", "medium", "mkdir", "mv", "rm", "type"};

// Commands a client may send before it has logged in when anonymous use is off.
const char* const kBeforeLogin[] = {"client", "login", "newAccount", "setProtocol", "system", "user", "vm"};

bool inList(const std::string& word, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (strcasecmp(word.c_str(), list[i]) == 0) return true;
  }
  return false;
}

template <size_t N>
bool inList(const std::string& word, const char* const (&list)[N]) {
  return inList(word, list, N);
}

bool exists(const std::string& path, struct stat* st = nullptr) {
  struct stat local = {};
  return ::stat(path.c_str(), st ? st : &local) == 0;
}

bool endsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::shared_ptr<Store> theStore() {
  std::shared_ptr<Store> store = Store::current();
  if (!store) throw new Exception("no spool store (server configuration error)");
  return store;
}

std::shared_ptr<Accounts> theAccounts() {
  std::shared_ptr<Accounts> accounts = Accounts::current();
  if (!accounts) throw new Exception("no accounts (server configuration error)");
  return accounts;
}

// The account's projects: in "projects" below the home, the part of it that the
// server's account may write. The home itself holds the set-user-id tool copies
// and belongs to root.
std::string projectDirectory(const std::string& user) { return Config::instance().homeDir + "/projects/" + user; }

}  // namespace

const Server::CommandEntry* Server::findCommand(const std::string& word) {
  static const CommandEntry kCommands[] = {
      {"blank", kAny, kAny, false, false, &Server::cmdBlank},
      {"burnCopy", kAny, kAny, false, false, &Server::cmdBurnCopy},
      {"burnSession", kAny, kAny, false, true, &Server::cmdBurnSession},
      {"cancel", kAny, kAny, false, false, &Server::cmdCountOnly},
      {"changePassword", 1, 1, true, false, &Server::cmdChangePassword},
      {"client", kAny, kAny, false, false, &Server::cmdNothing},
      {"closeSession", kAny, kAny, false, false, &Server::cmdCloseSession},
      {"getSessionInfo", 1, 1, false, false, &Server::cmdGetSessionInfo},
      {"linkFile", 2, 2, false, true, &Server::cmdLinkFile},
      {"linkTrack", 2, 2, false, true, &Server::cmdLinkTrack},
      {"list", 1, 1, false, false, &Server::cmdList},
      {"listProjects", 0, 0, false, false, &Server::cmdListProjects},
      {"listSessions", kAny, kAny, false, false, &Server::cmdListSessions},
      {"loadProject", 1, 1, true, false, &Server::cmdLoadProject},
      {"login", 2, 2, false, false, &Server::cmdLogin},
      {"mkdir", 3, 3, false, true, &Server::cmdMkdir},
      {"newAccount", 2, 2, false, false, &Server::cmdNewAccount},
      {"newSession", 0, 1, false, false, &Server::cmdNewSession},
      {"noop", kAny, kAny, false, false, &Server::cmdNothing},
      {"openSession", 0, 1, false, false, &Server::cmdOpenSession},
      {"putFile", 4, 4, false, true, &Server::cmdPutFile},
      {"putFileContinue", 1, 1, false, true, &Server::cmdPutFileContinue},
      {"putFileEnd", 2, 2, false, true, &Server::cmdPutFileEnd},
      {"putFileStart", 1, 2, false, true, &Server::cmdPutFileStart},
      {"putTrack", 2, 2, false, true, &Server::cmdPutTrack},
      {"quit", kAny, kAny, false, false, &Server::cmdQuit},
      {"remove", 1, 1, false, true, &Server::cmdRemove},
      {"resetOptions", kAny, kAny, false, false, &Server::cmdResetOptions},
      {"saveProject", 1, 1, true, false, &Server::cmdSaveProject},
      {"setAcceptEmptyCD", kAny, kAny, false, false, &Server::cmdCountOnly},
      {"setAcceptKey", kAny, kAny, false, false, &Server::cmdSetAcceptKey},
      {"setAcceptKey2", kAny, kAny, false, false, &Server::cmdCountOnly},
      {"setAcceptMedium", kAny, kAny, false, false, &Server::cmdCountOnly},
      {"setAcceptWithoutUserID", kAny, kAny, false, false, &Server::cmdCountOnly},
      {"setBlankTOC", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setBootImage", kAny, kAny, false, false, &Server::cmdSetBootImage},
      {"setBurnOffline", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setCloseCD", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setCopies", kAny, kAny, false, false, &Server::cmdSetCopies},
      {"setDAO", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setDVDVideo", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setFormat", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setHFS", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setHideContents", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setJoliet", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setLaserOff", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setMedium", kAny, kAny, false, false, &Server::cmdSetMedium},
      {"setOverburn", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setProtocol", 1, 1, false, false, &Server::cmdSetProtocol},
      {"setRejectEmptyCD", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setRejectWithoutUserID", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setRockRidge", kAny, kAny, false, false, &Server::cmdSetFlag},
      {"setShowCdrecord", kAny, kAny, false, false, &Server::cmdSetShowCdrecord},
      {"setShowMkisofs", kAny, kAny, false, false, &Server::cmdSetShowMkisofs},
      {"setSpeed", kAny, kAny, false, false, &Server::cmdSetSpeed},
      {"setVerify", kAny, kAny, false, false, &Server::cmdSetVerify},
      {"setVolumeID", kAny, kAny, false, false, &Server::cmdSetVolumeID},
      {"setWaitForEmptyCD", kAny, kAny, false, false, &Server::cmdSetWaitForEmptyCD},
      {"setWriteProtection", kAny, kAny, false, false, &Server::cmdSetWriteProtection},
      {"stat", 1, 1, false, false, &Server::cmdStat},
      {"system", kAny, kAny, false, false, &Server::cmdSystem},
      {"user", kAny, kAny, false, false, &Server::cmdUser},
      {"vm", kAny, kAny, false, false, &Server::cmdNothing},
  };
  for (const CommandEntry& entry : kCommands) {
    if (strcasecmp(word.c_str(), entry.name) == 0) return &entry;
  }
  return nullptr;
}

void Server::dispatch(const char* rawLine) {
  openCommands++;
  Config& config = Config::instance();
  words_.split(rawLine);
  words_.decodeArguments(options.protocol, config.getActiveBoolean("useUTF8"));
  commandWord_ = words_.word(0);
  std::string shown = rawLine;
  if (strcasecmp(commandWord_.c_str(), "login") == 0 || strcasecmp(commandWord_.c_str(), "changePassword") == 0) {
    hidePassword();
    shown = words_.join();
    if (shown.size() > static_cast<size_t>(kLineSize - 1)) shown.resize(kLineSize - 1);
    // The line buffer is what a dump or a project would keep: it must not hold the
    // password either.
    std::snprintf(line, sizeof line, "%s", shown.c_str());
  }
  if (strcasecmp(commandWord_.c_str(), "setAcceptKey") == 0 ||
      strcasecmp(commandWord_.c_str(), "setAcceptKey2") == 0 ||
      strcasecmp(commandWord_.c_str(), "setWriteProtection") == 0) {
    shown = commandWord_;
  }
  int32_t level = (strncasecmp(commandWord_.c_str(), "putFile", 7) == 0 || strcasecmp(commandWord_.c_str(), "mkdir") == 0)
                      ? 4
                      : 3;
  theLog().write(level, String::tmp.append("command: <")->append(withoutControlCharacters(shown))->append(">"));

  if (!loggedIn() && !config.getActiveBoolean("anonymousUse") && !inList(commandWord_, kBeforeLogin)) {
    throw new Exception("Anonymous use is not permitted.");
  }
  if (projectFile != nullptr) {
    if (inList(commandWord_, kRecordable)) {
      realCommand_ = true;
      std::fputs(line, projectFile);
      std::fputc('\n', projectFile);
      std::fflush(projectFile);
      replyOK("%s", "");
      return;
    }
    if (strcasecmp(commandWord_.c_str(), "list") != 0) closeProject();
  }
  if (words_.count() == 0) throw new Exception("empty command");

  const CommandEntry* entry = findCommand(commandWord_);
  if (entry == nullptr) {
    saveLineDump();
    throw new Exception("unknown command");
  }
  int32_t args = words_.argumentCount();
  if (entry->minArgs != kAny && (args < entry->minArgs || args > entry->maxArgs)) {
    if (entry->handler == &Server::cmdGetSessionInfo) throw new Exception("in command %s", commandWord_.c_str());
    throw new Exception("error in command");
  }
  if (entry->needsLogin && !loggedIn()) throw new Exception("Not logged in.");
  if (entry->needsSession && !session) {
    // The bytes of an upload follow its line whatever the answer; dropping them keeps
    // the next line where the client put it. A size that is not valid announces no
    // bytes: it is refused before anything is read, as it is with a session.
    if (entry->handler == &Server::cmdPutFile || entry->handler == &Server::cmdPutTrack) skipInput(sizeArgument(2));
    if (entry->handler == &Server::cmdPutFileContinue) skipInput(sizeArgument(1));
    throw new Exception("no open session");
  }
  realCommand_ = entry->handler != &Server::cmdNothing && entry->handler != &Server::cmdCountOnly;
  // The server's stop waits for a job until its session is closed and its reply is
  // out (execute() lets go).
  if (entry->handler == &Server::cmdBurnSession || entry->handler == &Server::cmdBurnCopy ||
      entry->handler == &Server::cmdBlank) {
    runningJob_ = std::make_unique<Shutdown::Job>();
  }
  (this->*(entry->handler))();
}

void Server::hidePassword() {
  int32_t index = strcasecmp(commandWord_.c_str(), "login") == 0 ? 2 : 1;
  if (words_.count() <= index) return;
  std::string& password = words_.mutableWord(index);
  std::string hash = Accounts::hashPassword(password.c_str());
  std::fill(password.begin(), password.end(), '\0');
  password = hash;
}

void Server::checkPath(const std::string& path) const {
  if (CommandLine::hasDotDotComponent(path)) throw new Exception("file name contains /../");
}

void Server::checkDiscName(const std::string& path) const {
  checkPath(path);
  // The log and the records write such bytes as "_", a disc's directory could not:
  // a newline would split the name for every program that lists the disc.
  if (hasControlCharacter(path)) throw new Exception("file name contains control character");
}

int64_t Server::sizeArgument(int32_t index) const {
  int64_t value = 0;
  if (!CommandLine::parseDecimal(words_.word(index), value) || value < 0 || value > INT32_MAX) {
    throw new Exception("missing or invalid argument");
  }
  return value;
}

int64_t Server::decimalArgument(int32_t index) const {
  int64_t value = 0;
  if (!CommandLine::parseDecimal(words_.word(index), value)) throw new Exception("missing or invalid argument");
  return value;
}

int32_t Server::modeArgument(int32_t index) const {
  int64_t value = 0;
  if (!CommandLine::parseOctal(words_.word(index), value) || value > 07777) {
    throw new Exception("missing or invalid argument");
  }
  return static_cast<int32_t>(value);
}

std::string Server::exportPath(const std::string& path) {
  std::string dir = Config::instance().getActiveValue("exportDir").str();
  return stripTrailingSlashes(dir + "/" + path);
}

// ---- Identity

void Server::cmdNothing() { replyOK("%s", ""); }

void Server::cmdCountOnly() {
  if (openCommands > 0) openCommands--;
}

// The client's own texts become the user's name in records, spool directories and
// trace file names: none of them may break a line.
void Server::cmdSystem() {
  for (int32_t i = 1; i < words_.count(); i++) checkPath(words_.word(i));
  if (words_.count() > 1) systemName = withoutControlCharacters(words_.word(1));
  if (words_.count() > 2) systemVersion = withoutControlCharacters(words_.word(2));
  replyOK("%s", "");
}

void Server::cmdUser() {
  for (int32_t i = 1; i < words_.count(); i++) checkPath(words_.word(i));
  if (words_.count() > 1 && strcasecmp(words_.word(1).c_str(), "noID") != 0) {
    clientUserId = withoutControlCharacters(words_.word(1));
  }
  if (words_.count() > 2) clientUserName = withoutControlCharacters(words_.word(2));
  if (user == "unknown") {
    if (clientUserId == "unknown") {
      user = systemName + "-" + clientUserName;
    } else {
      user = systemName + "-" + clientUserId + "-" + clientUserName;
    }
  }
  replyOK("%s", "");
}

void Server::cmdLogin() {
  if (options.protocol >= 3) {
    const std::string& id = words_.word(1);
    const std::string& hash = words_.word(2);
    LoginDelay& delays = LoginDelay::instance();
    const std::string peer = peerName.str();
    int32_t failures = std::max(loginFailures_, delays.peerFailures(peer, LoginDelay::nowMs()));
    if (int64_t ms = LoginDelay::delayMs(failures); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    try {
      // No account may carry a control character (newAccount refuses them), and the
      // lookup's "_" for ":" and newline must not let one into the records.
      if (hasControlCharacter(id)) throw new Exception("Unknown user.");
      theAccounts()->check(id.c_str(), hash.c_str());
    } catch (Exception*) {
      loginFailures_++;
      delays.recordFailure(peer, LoginDelay::nowMs());
      throw;
    }
    loginFailures_ = 0;
    // The name as the accounts file holds it, which the lookup matched.
    user = Accounts::sanitize(id.c_str());
    passwordHash = hash;
  }
  replyOK("LOGIN completed");
}

void Server::cmdChangePassword() {
  theAccounts()->change(user.c_str(), words_.word(1).c_str());
  replyOK("%s", "");
}

void Server::cmdNewAccount() {
  Config& config = Config::instance();
  if (config.getActiveBoolean("managedAccounts")) throw new Exception("Ask the admin for an account!");
  const std::string id = words_.word(1);
  const std::string address = words_.word(2);
  for (const char* reserved : kReservedNames) {
    if (id == reserved) throw new Exception("reserved user name");
  }
  if (id.find(".log") != std::string::npos || id.find(".vlog") != std::string::npos) {
    throw new Exception("reserved user name");
  }
  if (id.find_first_of("-:/\\") != std::string::npos || id.find("..") != std::string::npos) {
    throw new Exception("invalid user name");
  }
  if (hasControlCharacter(id)) throw new Exception("invalid user name");
  // The address is handed to the mail program as an argument of its own: one that
  // looks like an option, or that carries a line break, could make it do something else.
  bool addressOK = !address.empty() && address[0] != '-';
  for (unsigned char c : address) {
    if (c < 32 || c == 127) addressOK = false;
  }
  if (!addressOK) throw new Exception("invalid eMail address");

  std::string password = randomAccountPassword();
  std::shared_ptr<Accounts> accounts = theAccounts();
  accounts->add(id.c_str(), Accounts::hashPassword(password.c_str()).c_str(), address.c_str());

  int result = -1;
  try {
    result = Mail::send("Vellumcast Account", address, "User: " + id + ", Password: " + password + "\n");
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(1, String::tmp.append("newAccount: ")->append(owned->message));
  }
  if (result != 0) {
    // Nobody received the password: the account must go, and the client still
    // learns that the mail failed even if the removal fails too.
    try {
      accounts->remove(id.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(1, String::tmp.append("newAccount: ")->append(owned->message));
    }
    throw new Exception(String::tmp.append("Sending an eMail to ")->append(address)->append(" failed."));
  }
  replyOK("added");
}

// ---- Sessions

void Server::openSessionCommand(bool fresh) {
  char numberText[16];
  std::snprintf(numberText, sizeof numberText, "%04d", number);
  bool named = words_.count() > 1;
  std::string name = named ? words_.word(1) : numberText;
  std::string owner = user;
  if (!loggedIn()) {
    owner = Store::anonymousOwner(user);
    name = numberText;
  }
  closeSession();
  std::shared_ptr<Store> store = theStore();
  session = store->openSession(*this, owner.c_str(), name.c_str(), fresh);
  std::string id = session->id();
  if (!tempSessionName.empty() && tempSessionName != id) {
    std::string old = tempSessionName;
    tempSessionName.clear();
    store->removeSession(old.c_str());
  }
  if (!loggedIn() || !named) tempSessionName = id;
  if (!fresh) {
    sendLine("HINT", "files %d", session->files());
    sendLine("HINT", "tracks %d", session->tracks());
  }
  options.reset();
  if (named) {
    std::string volume = words_.word(1).substr(0, Options::kMaxKeyLength);
    options.volumeID.assign(volume.c_str());
  }
  replyOK("%s", "");
  lastCommandTime = time(nullptr);
}

void Server::cmdNewSession() { openSessionCommand(true); }

void Server::cmdOpenSession() { openSessionCommand(false); }

void Server::cmdCloseSession() {
  closeSession();
  replyOK("%s", "");
}

void Server::cmdGetSessionInfo() {
  SessionCounts counts = theStore()->getSessionInfo(user.c_str(), words_.word(1).c_str());
  sendLine("HINT", "files %d", counts.files);
  sendLine("HINT", "tracks %d", counts.tracks);
  replyOK("%s", "");
}

void Server::cmdListSessions() {
  std::vector<std::string> names;
  theStore()->listSessions(user.c_str(), names, kMaxListedSessions);
  for (const std::string& name : names) sendLine("HINT", "%s", name.c_str());
  replyOK("%s", "");
}

// ---- Uploads

void Server::cmdPutFile() {
  int64_t size = sizeArgument(2);
  bytesAnnounced += size;
  try {
    checkDiscName(words_.word(1));
    modeArgument(3);
    decimalArgument(4);
  } catch (Exception*) {
    skipInput(size);
    throw;
  }
  session->putFile(words_.word(1).c_str(), inStream, static_cast<int32_t>(size), modeArgument(3),
                   decimalArgument(4));
  replyOK("file stored");
}

void Server::cmdPutFileStart() {
  checkDiscName(words_.word(1));
  uploadStart(words_.word(1).c_str(), words_.count() > 2 ? words_.word(2).c_str() : nullptr);
}

void Server::cmdPutFileContinue() {
  int64_t size = sizeArgument(1);
  bytesAnnounced += size;
  uploadContinue(size);
}

void Server::cmdPutFileEnd() { uploadEnd(modeArgument(1), decimalArgument(2)); }

void Server::uploadStart(const char* path, const char*) {
  session->putFileStart(path);
  replyOK("file created");
}

void Server::uploadContinue(int64_t size) {
  session->putFileData(inStream, static_cast<int32_t>(size));
  replyOK("file continued");
}

void Server::uploadEnd(int32_t mode, int64_t time) {
  session->putFileEnd(mode, time);
  replyOK("file closed");
}

void Server::cmdPutTrack() {
  int64_t size = sizeArgument(2);
  bytesAnnounced += size;
  const std::string& type = words_.word(1);
  try {
    Config& config = Config::instance();
    bool audio = strcasecmp(type.c_str(), "wav") == 0 || strcasecmp(type.c_str(), "mp3") == 0 ||
                 strcasecmp(type.c_str(), "ogg") == 0;
    if (audio && !config.getActiveBoolean("audioCDSupport")) throw new Exception("no audio CD support");
    if (strcasecmp(type.c_str(), "mp3") == 0 && !config.getActiveBoolean("MP3decoding")) {
      throw new Exception("no MP3 decoding");
    }
    if (strcasecmp(type.c_str(), "ogg") == 0 && !config.getActiveBoolean("oggDecoding")) {
      throw new Exception("no ogg decoding");
    }
    if (type != "continue") session->newTrack(type.c_str());
  } catch (Exception*) {
    skipInput(size);
    throw;
  }
  session->putTrackData(inStream, static_cast<int32_t>(size));
  replyOK("file stored");
}

// ---- Files of the server

void Server::cmdLinkFile() {
  const std::string& serverPath = words_.word(1);
  checkPath(serverPath);
  checkDiscName(words_.word(2));
  std::string path = exportPath(serverPath);
  if (!exists(path)) {
    path = stripTrailingSlashes(Config::instance().getDefaultValue("exportDir").str() + "/" + serverPath);
    if (!exists(path)) {
      throw new Exception(
          String::tmp.append("File ")->append(serverPath)->append(" does not exist on the server"));
    }
  }
  session->linkFile(path.c_str(), words_.word(2).c_str());
  replyOK("file linked");
}

void Server::cmdLinkTrack() {
  const std::string& serverPath = words_.word(1);
  checkPath(serverPath);
  std::string path = exportPath(serverPath);
  if (!exists(path)) {
    throw new Exception(String::tmp.append("Track ")->append(serverPath)->append(" does not exist on the server"));
  }
  session->linkTrack(path.c_str(), words_.word(2).c_str());
  replyOK("track linked");
}

void Server::sendListLine(const std::string& path, const std::string* name) {
  struct stat st = {};
  bool known = ::stat(path.c_str(), &st) == 0;
  std::string text = known && S_ISDIR(st.st_mode) ? "d" : "f";
  text += " " + std::to_string(known ? static_cast<long long>(st.st_size) : 0LL);
  if (name != nullptr) text += " " + CommandLine::encodeName(*name);
  const std::string& base = name != nullptr ? *name : path;
  try {
    if (endsWith(base, ".mp3") || endsWith(base, ".MP3")) {
      MP3Header h = AudioHeaders::inspectMP3(path.c_str());
      text += " MP3 " + std::to_string(h.byteRate > 0 ? h.fileSize / h.byteRate : 0);
    } else if (endsWith(base, ".ogg") || endsWith(base, ".OGG")) {
      OggHeader h = AudioHeaders::inspectOgg(path.c_str());
      text += " OGG " + std::to_string(h.sampleRate > 0 ? h.granulePosition / h.sampleRate : 0);
    } else if (endsWith(base, ".wav") || endsWith(base, ".WAV")) {
      WAVHeader h = AudioHeaders::inspectWAV(path.c_str());
      text += " WAV " + std::to_string(h.byteRate > 0 ? h.dataLength / h.byteRate : 0);
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    if (owned->message.startsWith("Cannot open")) throw new Exception("%s", owned->text());
    throw new Exception(String::tmp.append(base)->append(" ")->append(owned->message));
  }
  sendLine("HINT", "%s", text.c_str());
}

void Server::cmdList() {
  checkPath(words_.word(1));
  std::string dir = exportPath(words_.word(1));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw new Exception("not a directory");
  std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) sendListLine(dir + "/" + name, &name);
  replyOK("list done");
}

void Server::cmdStat() {
  checkPath(words_.word(1));
  std::string path = exportPath(words_.word(1));
  if (!exists(path)) throw new Exception("does not exist");
  sendListLine(path, nullptr);
  replyOK("%s", "");
}

void Server::cmdMkdir() {
  checkDiscName(words_.word(1));
  modeArgument(2);
  session->mkdir(words_.word(1).c_str(), decimalArgument(3));
  replyOK("directory created");
}

void Server::cmdRemove() {
  checkPath(words_.word(1));
  session->remove(words_.word(1).c_str());
  replyOK("file removed");
}

// ---- Projects

void Server::cmdSaveProject() {
  checkPath(words_.word(1));
  closeProject();
  std::string path = projectDirectory(user) + "/" + words_.word(1);
  createParentDirectories(path.c_str());
  projectFile = std::fopen(path.c_str(), "w");
  if (projectFile == nullptr) throw new Exception(String::tmp.append("Cannot open ")->append(path));
  theLog().writef(3, "project %s started", path.c_str());
  replyOK("%s", "");
}

void Server::cmdLoadProject() {
  checkPath(words_.word(1));
  closeProject();
  std::string path = projectDirectory(user) + "/" + words_.word(1);
  FILE* project = std::fopen(path.c_str(), "r");
  if (project == nullptr) throw new Exception(String::tmp.append("Cannot open ")->append(path));
  char text[kLineSize];
  while (std::fgets(text, sizeof text, project) != nullptr) {
    text[std::strcspn(text, "\n")] = '\0';
    sendLine("HINT", "%s", text);
  }
  std::fclose(project);
  replyOK("%s", "");
}

void Server::cmdListProjects() {
  std::string dir = projectDirectory(user);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw new Exception(String::tmp.append("Cannot open the directory ")->append(dir));
  std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
  std::shared_ptr<Store> store = theStore();
  while (struct dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    SessionCounts counts = store->getSessionInfo(user.c_str(), entry->d_name);
    struct stat st = {};
    long long mtime = ::stat((dir + "/" + entry->d_name).c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
    sendLine("HINT", "%s %d %d %d %lld", CommandLine::encodeName(entry->d_name).c_str(), counts.files, counts.tracks,
             counts.sizeInKBytes, mtime);
  }
  replyOK("%s", "");
}

// ---- The end of a connection

void Server::cmdQuit() {
  theLog().write(3, "connection terminated by client");
  replyOK("%s", "");
  quit = true;
}
