// ConfigFile: reading the configuration files, the generated files, the
// administrator password file and the configuration's steps of a reload.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "config/ConfigFile.h"

#include "BuildSettings.h"
#include "config/Config.h"
#include "config/ConfigError.h"
#include "config/ConfigLine.h"
#include "config/SystemUsers.h"
#include "lang/AtomicFile.h"
#include "lang/CFile.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/FileUtil.h"
#include "lang/HtmlText.h"
#include "lang/InPlaceFile.h"
#include "lang/Integer.h"
#include "lang/Log.h"
#include "lang/RandomText.h"

namespace {

// Works on its own copy of the path to drop trailing slashes, but leaves a lone "/" alone. Any
// stat failure counts as missing, not just an absent file, and a file of zero bytes counts as
// empty, so read() generates it anew.
bool missingOrEmpty(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
}

// The C library's base-10 conversion of the whole text, limited to 32 bits.
int32_t wholeNumber(const char* text) {
  // end == text catches "" and "abc", and *end catches the rest in "12x". errno is cleared first
  // because strtol sets it only on overflow and leaves an old value standing. The explicit bounds
  // matter where long has 64 bits: 3000000000 converts without ERANGE but does not fit the result.
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    throw new Exception("invalid integer value");
  }
  return static_cast<int32_t>(value);
}

std::string directoryOf(const std::string& path) {
  // "/etc/trv/config" gives "/etc/trv/" and "/config" gives "/", so a file name can be appended
  // directly.
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(0, slash)) + "/";
}

void requireDirectory(const char* what, const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) throw new Exception("%s %s does not exist", what, dir.c_str());
}

}  // namespace

// Members are initialised in the order of their declaration, so path_ and dir_ must stay declared
// before the names built from them. The Config is still under construction here: its reference may
// be stored, but its later parts must not be used yet.
ConfigFile::ConfigFile(Config& config, std::string path)
    : config_(config),
      path_(std::move(path)),
      dir_(directoryOf(path_)),
      accountsFile_(dir_ + "accounts"),
      greetingFile_(dir_ + "greeting"),
      waitForCDFile_(dir_ + "waitForCD") {}

// ---- Reading

void ConfigFile::read() {
  // Noted before the file is created, since afterwards it is no longer missing; the answer is
  // needed again once the root companion has been read. A generated file is then read like any
  // other, so a fresh server takes the same path as a configured one.
  bool generated = missingOrEmpty(path_);
  if (generated) createConfigFile();
  if (missingOrEmpty(greetingFile_)) createGreetingFile();
  if (missingOrEmpty(waitForCDFile_)) createWaitForCDFile();

  theLog().write(Log::kState, String::tmp.append("Reading config file ")->append(path_)->append("..."));
  readingMainFile_ = true;
  readFile(path_, true);
  // For a main file "config" the companion is "config-root". It is optional: readFile() returns
  // quietly when it cannot be opened, but throws for the main file.
  std::string rootFile = path_ + "-root";
  theLog().write(Log::kState, String::tmp.append("Reading root config file ")->append(rootFile)->append("..."));
  readingMainFile_ = false;
  readFile(rootFile, false);
  // The file was given to the account known before the root companion was read; the
  // server's account, which rewrites it from the editor, is only known now.
  if (generated &&
      giveRegularFile(AT_FDCWD, path_.c_str(), static_cast<uid_t>(config_.uid), static_cast<gid_t>(config_.gid)) != 0) {
    theLog().writef(Log::kState, "Cannot give %s to uid %d, gid %d", path_.c_str(), config_.uid, config_.gid);
  }
  // Comes after both files, so values from the root companion take part. When the main file cannot
  // be opened, the exception skips this step and the active values stay as they were.
  config_.activateAll();
}

void ConfigFile::readFile(const std::string& path, bool mainFile) {
  CFile file(std::fopen(path.c_str(), "r"));
  if (!file) {
    if (mainFile) throw new Exception("Cannot open the config file %s", path.c_str());
    return;
  }
  if (mainFile) {
    // Clearing lineNo lets each item be set once per load. This is done for the main file only, so
    // a line in the root companion that repeats an item of the main file is still refused as
    // already set.
    for (ConfigItem* item : config_.items()) {
      item->lineNo = -1;
      ConfigTable::copyFileToEditor(*item);
      item->setEditorMessage("");
    }
    // Drops the writers of the previous load. Reading does not refill the table, because
    // setFromFile() ignores the CDwriters lines.
    config_.writers().count = 0;
  }
  ConfigLineReader reader(file.get());
  std::string key;
  std::string value;
  while (reader.next(key, value)) {
    // Errors are caught line by line, so one bad line is reported and the lines after it still
    // apply. Exceptions are thrown as pointers here; the unique_ptr frees the caught one.
    try {
      setFromFile(reader.lineNo(), key.c_str(), value.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      reportLineError(path, reader.lineNo(), key.c_str(), value.c_str(), owned->text());
    }
  }
}

void ConfigFile::reportLineError(const std::string& path, int32_t lineNo, const char* key, const char* value,
                                 const char* error) {
  std::string text = config_.message().addLineError("Error in " + path + ": line " + std::to_string(lineNo) + ": \"" +
                                                    key + "=" + value + "\": " + error);
  if (!text.empty()) theLog().write(Log::kError, String::tmp.append(text));
}

void ConfigFile::setFromFile(int32_t lineNo, const char* key, const char* value) {
  auto is = [key](const char* name) { return strcasecmp(key, name) == 0; };
  Log& log = theLog();

  // Accepted without effect. buildText() writes a maxSpeed line, so a generated file would
  // otherwise report an unknown symbol when read back.
  if (is("maxSpeed") || is("maxVerifySpeed")) return;
  // Replaced before the item lookup, so the item receives the text "3" and never sees "auto".
  if (is("maxOpenSessions") && std::strcmp(value, "auto") == 0) value = "3";

  if (ConfigItem* item = config_.findItem(key)) {
    if (item->lineNo >= 0) throw new Exception("%s already set in line %d", key, item->lineNo.load());
    ConfigTable::setFileText(*item, value);
    item->lineNo = lineNo;
    return;
  }
  // The 7 is the length of "device.". Such keys are not known beforehand: the first line creates
  // an integer item, and at the next load the lookup above finds it and sets it like the others.
  if (strncasecmp(key, "device.", 7) == 0) {
    config_.table().addInteger(key, ConfigTable::parseInteger(value));
    return;
  }
  if (is("cdrecordDevArg") || is("CDwriter") || is("CDwriters")) {
    log.write(Log::kState, "CDwriters line found -> ignored");
  } else if (is("CDROM") || is("CDROMs")) {
    log.write(Log::kState, "CDROMs line found");
  } else if (is("defaultFilesDir")) {
    config_.defaultFilesDir = value;
  } else if (is("eMailOnError")) {
    config_.eMailOnError = value;
  } else if (is("organization")) {
    config_.organization = value;
  } else if (is("group")) {
    // The main file is owned by the server's account and rewritten from the editor, so it must not
    // decide which account the server runs under. The line is skipped without an error because
    // buildText() writes it into generated files.
    if (readingMainFile_) return;
    // The lookup comes before the name is stored, so if it throws, gid and group both keep their
    // previous values and still match. The user branch keeps the same order.
    config_.gid = SystemUsers::getGroupId(value);
    config_.group = value;
    log.write(Log::kState, String::tmp.append("group = ")->append(value)->append(", gid = ")->append(config_.gid));
  } else if (is("user")) {
    if (readingMainFile_) return;
    config_.uid = SystemUsers::getUserId(value);
    config_.user = value;
    log.write(Log::kState, String::tmp.append("user = ")->append(value)->append(", uid = ")->append(config_.uid));
  } else if (is("homeDir")) {
    // HOME is set along with the member, overwriting an existing value, so programs started later
    // inherit the configured directory.
    config_.homeDir = value;
    ::setenv("HOME", value, 1);
  } else if (is("imageFile")) {
    throw new Exception("now internal, remove line");
  } else if (is("imageOnTheFly")) {
    config_.imageOnTheFly = ConfigTable::parseBoolean(value);
  } else if (is("laser")) {
    config_.laser = ConfigTable::parseBoolean(value);
  } else if (is("removeSessions")) {
    config_.removeSessions = ConfigTable::parseBoolean(value);
  } else if (is("logRequests") || is("logVerbose") || is("logSubProcess")) {
    // Raises the level read at the previous load, so the effect depends on the
    // order of the lines and of the loads.
    int32_t level = is("logRequests") ? Log::kRequest : is("logVerbose") ? Log::kVerbose : Log::kDetail;
    // Only raises the level, never lowers it, and "off" does nothing. The item's lineNo is left
    // alone, so a logLevel line further down is still accepted and replaces the level set here.
    if (ConfigTable::parseBoolean(value) && config_.logLevel < level) {
      ConfigTable::setFileText(config_.getItem(ConfigKey::logLevel), std::to_string(level).c_str());
    }
  } else if (is("maxCopies")) {
    // Plain settings have no item and no lineNo, so a repeated line simply wins over the earlier
    // one. If wholeNumber() throws, the old number remains.
    config_.maxCopies = wholeNumber(value);
  } else if (is("waitForCD")) {
    config_.waitForCD = wholeNumber(value);
  } else if (is("statusPortNo")) {
    config_.statusPortNo = static_cast<uint16_t>(wholeNumber(value) & 0xFFFF);
  } else if (is("maxStoreMBs")) {
    throw new Exception(": use maxMBytesInSpoolDir (see TRVserver/config.eg)");
  } else {
    throw new Exception("unknown symbol");
  }
}

// ---- Generated files

std::string ConfigFile::buildText(bool html) const {
  std::string text;
  auto heading = [&](const char* title) {
    if (html) {
      text += std::string("<h2>") + title + "</h2>\n";
    } else {
      text += std::string("\n") + title + "\n\n";
    }
  };
  auto line = [&](const std::string& key, const std::string& value) {
    // One helper serves both outputs, so the sections below are listed once. Escaping is for the
    // HTML view only; in the file it would change the values that are read back.
    text += html ? HtmlText::escape(key) + " = " + HtmlText::escape(value) + "<br>\n" : key + "=" + value + "\n";
  };
  // Writes the active value, not the file or editor value, in the form a configuration line uses,
  // such as "on" for a true Boolean.
  auto itemLine = [&](ConfigKey key) { line(key.name(), ConfigItem::lineText(config_.getItem(key).activeValue())); };
  auto items = [&](std::initializer_list<ConfigKey> keys) {
    for (ConfigKey key : keys) itemLine(key);
  };
  auto flag = [](bool on) { return std::string(on ? "on" : "off"); };

  if (!html) text += "# Configuration of TRVserver\n# See config.html for details\n\n";

  heading("# 1. Features");
  items({ConfigKey::audioCDSupport, ConfigKey::cdrdao, ConfigKey::copySupport});
  line("imageOnTheFly", flag(config_.imageOnTheFly));
  line("laser", flag(config_.laser));
  items({ConfigKey::MP3decoding, ConfigKey::simulation, ConfigKey::verify});

  heading("# 2. Server");
  // Left out of the HTML view. In the file they show the account in use, though reading the main
  // file skips them.
  if (!html) {
    line("group", config_.group);
    line("user", config_.user);
  }
  itemLine(ConfigKey::portNo);
  line("statusPortNo", std::to_string(config_.statusPortNo));
  itemLine(ConfigKey::maxOpenConnections);
  items({ConfigKey::maxConnectionsPerPeer, ConfigKey::maxConnectionsTotal, ConfigKey::anonymousIdleSeconds});
  // An unset list becomes a "#" example line instead of an empty assignment; eMailOnError below is
  // treated likewise.
  if (config_.getActiveValue(ConfigKey::serverNames).isEmpty()) {
    line("#serverNames", "cdburner.example.org 192.0.2.7");
  } else {
    itemLine(ConfigKey::serverNames);
  }

  heading("# 3. Directories");
  itemLine(ConfigKey::exportDir);
  line("homeDir", config_.homeDir);
  items({ConfigKey::logDir, ConfigKey::spoolDir});

  heading("# 4. Cache");
  items({ConfigKey::maxMBytesInSpoolDir, ConfigKey::maxMBytesPerSession, ConfigKey::maxOpenSessions,
         ConfigKey::reservedMBytes});

  heading("# 5. CD-ROM(s) and CD-writer(s)");
  // The view lists the writers now in the table, joined as "a;b", while the file always says
  // "auto". The loop is bounded by kMaxWriters as well as by count, so it stays inside the table.
  if (html) {
    std::string devices;
    const WriterTable& writers = config_.writers();
    for (int32_t i = 0; i < writers.count && i < WriterTable::kMaxWriters; ++i) {
      if (i > 0) devices += ";";
      devices += writers[i].dev;
    }
    line("CDwriters", devices);
  } else {
    line("CDwriters", "auto");
  }
  itemLine(ConfigKey::defaultSpeed);
  line("maxSpeed", std::to_string(config_.writers().maxSpeed.load()));
  itemLine(ConfigKey::useBurnFree);

  heading("# 6. Programs");
  // Shows the path in use under the plain key, which need not be the item of that name: outside
  // simulation cdrdaoPath shows the value of cdrdaoInternalPath.
  line("cdrdaoPath", config_.getToolPath("cdrdao"));
  line("cdrecordPath", config_.getToolPath("cdrecord"));
  itemLine(ConfigKey::DVDSupport);
  if (config_.getActiveBoolean(ConfigKey::DVDSupport)) {
    items({ConfigKey::dvdPlusRwFormatPath, ConfigKey::dvdPlusRwMediainfoPath, ConfigKey::growisofsPath});
  }
  line("mkisofsPath", config_.getToolPath("mkisofs"));
  items({ConfigKey::mpg123Path, ConfigKey::ogg123Path, ConfigKey::soxPath});

  heading("# 7. Options");
  items({ConfigKey::anonymousUse, ConfigKey::cdrecordArgs});
  line("#debug", "Process,Server::noDisc()");
  line("#defaultFilesDir", TRV_CONFIG_DIR "/default_files");
  items({ConfigKey::ejectOnDone, ConfigKey::ejectOnReservation});
  if (!config_.eMailOnError.empty()) {
    line("eMailOnError", config_.eMailOnError);
  } else {
    line("#eMailOnError", "admin@example.com");
  }
  items({ConfigKey::logLevel, ConfigKey::logoURL});
  line("maxCopies", std::to_string(config_.maxCopies));
  itemLine(ConfigKey::mkisofsArgs);
  line("organization", config_.organization);
  line("removeSessions", flag(config_.removeSessions));
  itemLine(ConfigKey::showUsers);
  line("waitForCD", std::to_string(config_.waitForCD));
  return text;
}

void ConfigFile::createConfigFile() {
  // Built outside the try block, so only a failed write is reported as "Cannot create configFile".
  std::string text = buildText(false);
  try {
    AtomicFile::write(path_, text, 0644);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("Cannot create configFile %s", path_.c_str());
  }
  // A failed handover is only logged, since the file exists and can be read as it is. read()
  // repeats the handover once the root companion has settled uid and gid.
  if (giveRegularFile(AT_FDCWD, path_.c_str(), static_cast<uid_t>(config_.uid), static_cast<gid_t>(config_.gid)) != 0) {
    theLog().writef(Log::kState, "Cannot give %s to uid %d, gid %d", path_.c_str(), config_.uid, config_.gid);
  }
}

namespace {

void writeMessageFile(const std::string& path, const std::string& text) {
  // Replaces the writer's own exception by one that names the file, and frees the original.
  try {
    AtomicFile::write(path, text, 0644);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("Cannot create %s", path.c_str());
  }
}

}  // namespace

void ConfigFile::createGreetingFile() {
  writeMessageFile(greetingFile_, "Welcome to TRVserver.\n\nThis is the contents of " + greetingFile_ + ".\n");
}

void ConfigFile::createWaitForCDFile() {
  // The $ names are written literally; nothing is filled in here.
  writeMessageFile(waitForCDFile_,
                   "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
                   "Please insert a CD-R(W) and wait until it is ejected!\n"
                   "\n"
                   "This is the contents of " +
                       waitForCDFile_ + ".\n");
}

// ---- Administrator password

std::string ConfigFile::readPassword() const {
  CFile file(std::fopen(passwordFile().c_str(), "r"));
  // A file that cannot be opened reads as the placeholder, so ensurePassword() handles a missing
  // file and an untouched installation alike.
  if (!file) return TRV_INITIAL_ADMIN_PASSWORD;
  std::string password;
  int c;
  // Any byte below 32 ends the password, so "abc" followed by CR LF gives "abc". c is an int to
  // keep EOF distinct from byte 255.
  while ((c = std::getc(file.get())) != EOF && static_cast<unsigned char>(c) >= 32) {
    password += static_cast<char>(c);
  }
  return password;
}

void ConfigFile::writePassword(const std::string& password) {
  std::string path = passwordFile();
  try {
    InPlaceFile::write(path, password, 0600);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("Cannot write password to %s", path.c_str());
  }
  // A file rewritten in place keeps its owner; one made anew is given to the server.
  struct stat st;
  // Both ids must match for the handover to be skipped. lstat looks at the entry itself, so a
  // link's target does not count as the file's owner.
  bool owned = ::lstat(path.c_str(), &st) == 0 && static_cast<int32_t>(st.st_uid) == config_.uid &&
               static_cast<int32_t>(st.st_gid) == config_.gid;
  // Fatal here, unlike for the main file: with mode 0600, a server running as uid could not read a
  // password file that belongs to another ordinary account.
  if (!owned &&
      giveRegularFile(AT_FDCWD, path.c_str(), static_cast<uid_t>(config_.uid), static_cast<gid_t>(config_.gid)) != 0) {
    throw new Exception("Cannot write password to %s", path.c_str());
  }
}

void ConfigFile::ensurePassword() {
  // Must run after read(), because the root companion may change the uid and gid that
  // writePassword() gives the file to.
  if (readPassword() != TRV_INITIAL_ADMIN_PASSWORD) return;
  writePassword(randomCapitals(8));
}

// ---- Log files

bool ConfigFile::chownLogFiles() {
  // Trailing slashes have to go before the open below: with "logs/" the system would follow a link
  // named logs despite O_NOFOLLOW.
  std::string dir = config_.getActiveValue(ConfigKey::logDir).str();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // logDir comes from a file that the server's account writes, so it may name any
  // directory: only one that belongs to that account already has its log files
  // given to it, and then only its own regular files, never through a link. The
  // files may not exist yet; the server then creates them with its own rights.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  // The owner is taken from the open descriptor, and the files are then reached through that same
  // descriptor, so the directory checked is the one worked on even if its name is moved meanwhile.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || static_cast<int32_t>(st.st_uid) != config_.uid) return false;
  for (const char* name : {"connects", "log"}) {
    int ignored = giveRegularFile(fd.get(), name, static_cast<uid_t>(config_.uid), static_cast<gid_t>(config_.gid));
    (void)ignored;
  }
  return true;
}

// ---- Reload

void ConfigFile::beginReload() {
  theLog().write(Log::kError, "Config::reload() started");
  config_.message().clearForReload();
}

void ConfigFile::checkAccountAndDirectories() {
  Log& log = theLog();
  // Logged ahead of the checks, so the values are on record even when one of them throws.
  for (ConfigItem* item : config_.items()) {
    TmpString value(item->activeValue().toString());
    log.write(Log::kDetail,
              String::tmp.append("<")->append(item->name)->append("> <")->append(value.get())->append(">"));
  }
  // A process that has given up root cannot switch to another account, so a changed user or group
  // needs a restart. This check throws a ConfigError to carry that hint; the directory checks
  // throw plain exceptions, and the first failure ends the sequence.
  if (static_cast<int32_t>(::geteuid()) != config_.uid || static_cast<int32_t>(::getegid()) != config_.gid) {
    throw new ConfigError("Cannot set user \"" + config_.user + "\" and group \"" + config_.group + "\"",
                          "Restart TRVserver as root by [/etc/init.d/TRVserver restart]");
  }
  if (config_.checkHomeDir) requireDirectory("homeDir", config_.homeDir);
  requireDirectory("logDir", config_.getActiveValue(ConfigKey::logDir).str());
  requireDirectory("spoolDir", config_.getActiveValue(ConfigKey::spoolDir).str());
}

void ConfigFile::finishReload() {
  // Picks up file values set since read() activated them. The editor values need copying again
  // because readFile() copied them before applying the lines, so they still show the previous
  // load; edits and messages left in the editor are dropped.
  config_.activateAll();
  for (ConfigItem* item : config_.items()) {
    ConfigTable::copyFileToEditor(*item);
    item->setEditorMessage("");
  }
}
