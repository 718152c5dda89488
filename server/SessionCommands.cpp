// SessionCommands: sessions, uploads, the server's files and projects.
#include "server/SessionCommands.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "burn/Options.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/Log.h"
#include "server/Client.h"
#include "server/ClientInput.h"
#include "server/CommandLine.h"
#include "server/ReplyChannel.h"
#include "server/Server.h"
#include "server/UploadState.h"
#include "store/AudioHeaders.h"
#include "store/Session.h"
#include "store/Store.h"

namespace {

// These commands fill a session and show the client what the server holds. openSession puts a
// session into uploads_, the upload and link commands work on it, and closeSession gives it up.
// Arguments are checked by the getters of arguments_, whose exceptions end the command. A command
// followed by data must take the announced bytes off the input even when it is refused, or file
// data would be read as the next command. File pieces go through the virtual upload methods of
// connection_, where ServerPro may link instead of store. Queries send HINT lines before their
// final reply.
constexpr int32_t kMaxListedSessions = 100;

// Any failure of stat counts as absent, including a link whose target is gone.
bool exists(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

bool endsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A single "/" is kept, so the root directory does not turn into an empty path.
std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Throws instead of returning null, so callers may use the result at once. The shared pointer they
// hold keeps the store alive while they work with it.
std::shared_ptr<Store> theStore() {
  std::shared_ptr<Store> store = Store::current();
  if (!store) throw new Exception("no spool store (server configuration error)");
  return store;
}

// The account's projects: in "projects" below the home, the part of it that the
// server's account may write. The home itself holds the set-user-id tool copies
// and belongs to root.
std::string projectDirectory(const std::string& user) { return Config::instance().homeDir + "/projects/" + user; }

}  // namespace

std::string SessionCommands::exportPath(const std::string& path) {
  std::string dir = Config::instance().getActiveValue(ConfigKey::exportDir).str();
  // With an export directory of "/export", the path "music/" gives "/export/music". Nothing is
  // checked here; the callers pass text that went through arguments_.path.
  return stripTrailingSlashes(dir + "/" + path);
}

// ---- Sessions

void SessionCommands::openSession(bool fresh) {
  char numberText[16];
  // Request 7 gives the name "0007". 16 bytes hold any 32-bit number with its sign and the NUL.
  std::snprintf(numberText, sizeof numberText, "%04d", connection_.requestNumber());
  bool named = arguments_.count() > 1;
  std::string name = named ? arguments_.word(1) : numberText;
  std::string owner = client_.user();
  // A client that is not logged in cannot choose the session name: the request number replaces it.
  // The word it gave still becomes the volume ID further down.
  if (!client_.loggedIn()) {
    owner = Store::anonymousOwner(client_.user());
    name = numberText;
  }
  uploads_.close();
  std::shared_ptr<Store> store = theStore();
  uploads_.open(store->openSession(connection_, owner.c_str(), name.c_str(), fresh));
  Session& session = uploads_.session();
  std::string id = session.id();
  std::string old = uploads_.temporarySession();
  // The connection's earlier temporary session is removed unless this command has just reopened
  // that same one. Its id is forgotten first, so the connection does not keep the name of a
  // removed session.
  if (!old.empty() && old != id) {
    uploads_.setTemporarySession("");
    store->removeSession(old.c_str());
  }
  // Only a named session of a logged-in client is left unmarked; the others are temporary, and the
  // next openSession on this connection removes them.
  if (!client_.loggedIn() || !named) uploads_.setTemporarySession(id);
  if (!fresh) {
    replies_.sendLine("HINT", "files %d", session.files());
    replies_.sendLine("HINT", "tracks %d", session.tracks());
  }
  // The reset must come before the volume ID is set, or it would wipe the new value.
  options_.reset();
  if (named) {
    std::string volume = arguments_.word(1).substr(0, Options::kMaxKeyLength);
    options_.volumeID.assign(volume.c_str());
  }
  replies_.replyOK("%s", "");
}

void SessionCommands::closeSession() {
  uploads_.close();
  replies_.replyOK("%s", "");
}

void SessionCommands::getSessionInfo() {
  SessionCounts counts = theStore()->getSessionInfo(client_.user().c_str(), arguments_.word(1).c_str());
  replies_.sendLine("HINT", "files %d", counts.files);
  replies_.sendLine("HINT", "tracks %d", counts.tracks);
  replies_.replyOK("%s", "");
}

void SessionCommands::listSessions() {
  std::vector<std::string> names;
  theStore()->listSessions(client_.user().c_str(), names, kMaxListedSessions);
  for (const std::string& name : names) replies_.sendLine("HINT", "%s", name.c_str());
  replies_.replyOK("%s", "");
}

// ---- Uploads

void SessionCommands::putFile() {
  int64_t size = arguments_.size(2);
  client_.announce(size);
  try {
    // These calls are made only for their exceptions, while the data is still unread and can be
    // skipped as a whole. The values are fetched again for the store call below.
    arguments_.discName(1);
    arguments_.mode(3);
    arguments_.decimal(4);
  } catch (Exception*) {
    input_.skip(size);
    throw;
  }
  uploads_.session().putFile(arguments_.word(1).c_str(), input_.stream(), static_cast<int32_t>(size),
                             arguments_.mode(3), arguments_.decimal(4));
  replies_.replyOK("file stored");
}

void SessionCommands::putFileStart() {
  const std::string& path = arguments_.discName(1);
  // The second argument, a local path, is optional; a null pointer tells uploadStart that there is
  // none.
  connection_.uploadStart(path.c_str(), arguments_.count() > 2 ? arguments_.word(2).c_str() : nullptr);
}

void SessionCommands::putFileContinue() {
  int64_t size = arguments_.size(1);
  client_.announce(size);
  connection_.uploadContinue(size);
}

void SessionCommands::putFileEnd() { connection_.uploadEnd(arguments_.mode(1), arguments_.decimal(2)); }

void SessionCommands::putTrack() {
  int64_t size = arguments_.size(2);
  client_.announce(size);
  const std::string& type = arguments_.word(1);
  try {
    Config& config = Config::instance();
    bool audio = strcasecmp(type.c_str(), "wav") == 0 || strcasecmp(type.c_str(), "mp3") == 0 ||
                 strcasecmp(type.c_str(), "ogg") == 0;
    // An MP3 or ogg track must pass two settings: audio CD support as a whole and the decoder for
    // its own format.
    if (audio && !config.getActiveBoolean(ConfigKey::audioCDSupport)) throw new Exception("no audio CD support");
    if (strcasecmp(type.c_str(), "mp3") == 0 && !config.getActiveBoolean(ConfigKey::MP3decoding)) {
      throw new Exception("no MP3 decoding");
    }
    if (strcasecmp(type.c_str(), "ogg") == 0 && !config.getActiveBoolean(ConfigKey::oggDecoding)) {
      throw new Exception("no ogg decoding");
    }
    // "continue" adds the data to the track begun by an earlier command. Unlike the audio types,
    // it must be spelled exactly so.
    if (type != "continue") uploads_.session().newTrack(type.c_str());
  } catch (Exception*) {
    input_.skip(size);
    throw;
  }
  // This stands outside the try block: once the session has begun to read the stream, skipping all
  // `size` bytes would swallow commands behind the data.
  uploads_.session().putTrackData(input_.stream(), static_cast<int32_t>(size));
  replies_.replyOK("file stored");
}

void SessionCommands::mkdir() {
  const std::string& path = arguments_.discName(1);
  // The mode is only checked for its form; it is not passed on to the session.
  arguments_.mode(2);
  uploads_.session().mkdir(path.c_str(), arguments_.decimal(3));
  replies_.replyOK("directory created");
}

void SessionCommands::remove() {
  uploads_.session().remove(arguments_.path(1).c_str());
  replies_.replyOK("file removed");
}

// ---- Files of the server

void SessionCommands::linkFile() {
  const std::string& serverPath = arguments_.path(1);
  const std::string& name = arguments_.discName(2);
  std::string path = exportPath(serverPath);
  if (!exists(path)) {
    // A file missing below the active export directory is looked for below the default one before
    // the command fails. linkTrack has no such second place.
    path = stripTrailingSlashes(Config::instance().getDefaultValue(ConfigKey::exportDir).str() + "/" + serverPath);
    if (!exists(path)) {
      throw new Exception(String::tmp.append("File ")->append(serverPath)->append(" does not exist on the server"));
    }
  }
  uploads_.session().linkFile(path.c_str(), name.c_str());
  replies_.replyOK("file linked");
}

void SessionCommands::linkTrack() {
  const std::string& serverPath = arguments_.path(1);
  std::string path = exportPath(serverPath);
  if (!exists(path)) {
    throw new Exception(String::tmp.append("Track ")->append(serverPath)->append(" does not exist on the server"));
  }
  uploads_.session().linkTrack(path.c_str(), arguments_.word(2).c_str());
  replies_.replyOK("track linked");
}

void SessionCommands::sendListLine(const std::string& path, const std::string* name) {
  struct stat st = {};
  bool known = ::stat(path.c_str(), &st) == 0;
  // An entry that stat cannot reach, such as a dangling link, is still listed, as "f 0".
  std::string text = known && S_ISDIR(st.st_mode) ? "d" : "f";
  text += " " + std::to_string(known ? static_cast<long long>(st.st_size) : 0LL);
  if (name != nullptr) text += " " + CommandLine::encodeName(*name);
  const std::string& base = name != nullptr ? *name : path;
  try {
    if (endsWith(base, ".mp3") || endsWith(base, ".MP3")) {
      MP3Header h = AudioHeaders::inspectMP3(path.c_str());
      // The last number is the playing time in whole seconds: 4800000 bytes at 16000 bytes per
      // second give "MP3 300". A rate of 0 gives 0 instead of a division by zero.
      text += " MP3 " + std::to_string(h.byteRate > 0 ? h.fileSize / h.byteRate : 0);
    } else if (endsWith(base, ".ogg") || endsWith(base, ".OGG")) {
      OggHeader h = AudioHeaders::inspectOgg(path.c_str());
      text += " OGG " + std::to_string(h.sampleRate > 0 ? h.granulePosition / h.sampleRate : 0);
    } else if (endsWith(base, ".wav") || endsWith(base, ".WAV")) {
      WAVHeader h = AudioHeaders::inspectWAV(path.c_str());
      text += " WAV " + std::to_string(h.byteRate > 0 ? h.dataLength / h.byteRate : 0);
    }
  } catch (Exception* e) {
    // The caught object is owned here and freed when the block ends; a new exception carries its
    // text on. A "Cannot open" message passes unchanged, and others get the file's name in front.
    std::unique_ptr<Exception> owned(e);
    if (owned->message.startsWith("Cannot open")) throw new Exception("%s", owned->text());
    throw new Exception(String::tmp.append(base)->append(" ")->append(owned->message));
  }
  replies_.sendLine("HINT", "%s", text.c_str());
}

void SessionCommands::list() {
  std::string dir = exportPath(arguments_.path(1));
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw new Exception("not a directory");
  // The directory is closed on every way out, also when sendListLine throws.
  std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) sendListLine(dir + "/" + name, &name);
  replies_.replyOK("list done");
}

void SessionCommands::stat() {
  std::string path = exportPath(arguments_.path(1));
  // Without this check a missing path would be answered as an empty file, "f 0".
  if (!exists(path)) throw new Exception("does not exist");
  sendListLine(path, nullptr);
  replies_.replyOK("%s", "");
}

// ---- Projects

void SessionCommands::saveProject() {
  const std::string& name = arguments_.path(1);
  uploads_.stopProject();
  std::string path = projectDirectory(client_.user()) + "/" + name;
  // The account's own project directory may not exist before its first save.
  createParentDirectories(path.c_str());
  if (!uploads_.startProject(path)) throw new Exception(String::tmp.append("Cannot open ")->append(path));
  theLog().writef(Log::kRequest, "project %s started", path.c_str());
  replies_.replyOK("%s", "");
}

void SessionCommands::loadProject() {
  const std::string& name = arguments_.path(1);
  // The running project is stopped first, as it may be the very file that is read below.
  uploads_.stopProject();
  std::string path = projectDirectory(client_.user()) + "/" + name;
  CFile project(std::fopen(path.c_str(), "r"));
  if (!project) throw new Exception(String::tmp.append("Cannot open ")->append(path));
  char text[ClientInput::kLineSize];
  while (std::fgets(text, sizeof text, project.get()) != nullptr) {
    // strcspn gives the length when there is no newline, so a last line without one, or a piece of
    // an overlong line, is left whole. Each such piece becomes a HINT of its own.
    text[std::strcspn(text, "\n")] = '\0';
    replies_.sendLine("HINT", "%s", text);
  }
  replies_.replyOK("%s", "");
}

void SessionCommands::listProjects() {
  std::string dir = projectDirectory(client_.user());
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw new Exception(String::tmp.append("Cannot open the directory ")->append(dir));
  std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
  std::shared_ptr<Store> store = theStore();
  while (struct dirent* entry = ::readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The counts come from the session with the same name as the project, not from the project
    // file.
    SessionCounts counts = store->getSessionInfo(client_.user().c_str(), entry->d_name);
    struct stat st = {};
    long long mtime = ::stat((dir + "/" + entry->d_name).c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : 0;
    // The order is name, files, tracks, size in KB and modification time, as in "demo 12 0 3400
    // 1700000000". The name is encoded so that it stays one field, and the time is 0 when stat
    // fails.
    replies_.sendLine("HINT", "%s %d %d %d %lld", CommandLine::encodeName(entry->d_name).c_str(), counts.files,
                      counts.tracks, counts.sizeInKBytes, mtime);
  }
  replies_.replyOK("%s", "");
}
