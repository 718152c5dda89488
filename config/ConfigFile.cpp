// Config: reading the configuration files, the generated files, the administrator
// password file, the user and group lookups.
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

#include "BuildSettings.h"
#include "config/Config.h"
#include "config/ConfigLine.h"
#include "lang/RandomText.h"
#include "lang/AtomicFile.h"
#include "lang/HtmlText.h"
#include "lang/InPlaceFile.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/FileUtil.h"
#include "lang/Integer.h"
#include "lang/Log.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool missingOrEmpty(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 || st.st_size == 0;
}

// The C library's base-10 conversion of the whole text, limited to 32 bits.
int32_t wholeNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    throw new Exception("invalid integer value");
  }
  return static_cast<int32_t>(value);
}

}  // namespace

// ---- Reading

void Config::readConfig() {
  bool generated = missingOrEmpty(configFile);
  if (generated) createConfigFile();
  if (missingOrEmpty(greetingFile)) createGreetingFile();
  if (missingOrEmpty(waitForCDFile)) createWaitForCDFile();

  theLog().write(2, String::tmp.append("Reading config file ")->append(configFile)->append("..."));
  readingMainFile = true;
  readFile(configFile, true);
  std::string rootFile = configFile + "-root";
  theLog().write(2, String::tmp.append("Reading root config file ")->append(rootFile)->append("..."));
  readingMainFile = false;
  readFile(rootFile, false);
  // The file was given to the account known before the root companion was read; the
  // server's account, which rewrites it from the editor, is only known now.
  if (generated && giveRegularFile(AT_FDCWD, configFile.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    theLog().writef(2, "Cannot give %s to uid %d, gid %d", configFile.c_str(), uid, gid);
  }
  activateAll();
}

void Config::readFile(const std::string& path, bool mainFile) {
  File file(std::fopen(path.c_str(), "r"));
  if (!file) {
    if (mainFile) throw new Exception("Cannot open the config file %s", path.c_str());
    return;
  }
  if (mainFile) {
    for (ConfigItem* item : items()) {
      item->lineNo = -1;
      copyFileToEditor(*item);
      item->setEditorMessage("");
    }
    writers = 0;
  }
  ConfigLineReader reader(file.get());
  std::string key;
  std::string value;
  while (reader.next(key, value)) {
    try {
      setFromFile(reader.lineNo(), key.c_str(), value.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      reportLineError(path, reader.lineNo(), key.c_str(), value.c_str(), owned->text());
    }
  }
}

void Config::reportLineError(const std::string& path, int32_t lineNo, const char* key, const char* value,
                             const char* error) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (messageLevel_ > 99) return;  // only the first bad line of a load is reported
    // A warning that is already shown stays, with its help page; the error follows it.
    message += "Error in " + path + ": line " + std::to_string(lineNo) + ": \"" + key + "=" + value +
               "\": " + error;
    messageLevel_ = 100;
    text = message;
  }
  theLog().write(1, String::tmp.append(text));
}

void Config::setFromFile(int32_t lineNo, const char* key, const char* value) {
  auto is = [key](const char* name) { return strcasecmp(key, name) == 0; };
  Log& log = theLog();

  if (is("maxSpeed") || is("maxVerifySpeed")) return;
  if (is("maxOpenSessions") && std::strcmp(value, "auto") == 0) value = "3";

  if (ConfigItem* item = findItem(key)) {
    if (item->lineNo >= 0) throw new Exception("%s already set in line %d", key, item->lineNo.load());
    setFileText(*item, value);
    item->lineNo = lineNo;
    return;
  }
  if (strncasecmp(key, "device.", 7) == 0) {
    int32_t speed = parseInteger(value);
    addItem(new ConfigItem(key, new Integer(speed)));
    return;
  }
  if (is("cdrecordDevArg") || is("CDwriter") || is("CDwriters")) {
    log.write(2, "CDwriters line found -> ignored");
  } else if (is("CDROM") || is("CDROMs")) {
    log.write(2, "CDROMs line found");
  } else if (is("defaultFilesDir")) {
    defaultFilesDir = value;
  } else if (is("eMailOnError")) {
    eMailOnError = value;
  } else if (is("organization")) {
    organization = value;
  } else if (is("group")) {
    if (readingMainFile) return;
    gid = getGroupId(value);
    group = value;
    log.write(2, String::tmp.append("group = ")->append(value)->append(", gid = ")->append(gid));
  } else if (is("user")) {
    if (readingMainFile) return;
    uid = getUserId(value);
    user = value;
    log.write(2, String::tmp.append("user = ")->append(value)->append(", uid = ")->append(uid));
  } else if (is("homeDir")) {
    homeDir = value;
    ::setenv("HOME", value, 1);
  } else if (is("imageFile")) {
    throw new Exception("now internal, remove line");
  } else if (is("imageOnTheFly")) {
    imageOnTheFly = parseBoolean(value);
  } else if (is("laser")) {
    laser = parseBoolean(value);
  } else if (is("removeSessions")) {
    removeSessions = parseBoolean(value);
  } else if (is("logRequests") || is("logVerbose") || is("logSubProcess")) {
    // Raises the level read at the previous load, so the effect depends on the
    // order of the lines and of the loads.
    int32_t limit = is("logRequests") ? 2 : is("logVerbose") ? 3 : 4;
    if (parseBoolean(value) && logLevel <= limit) {
      setFileText(getItem("logLevel"), std::to_string(limit + 1).c_str());
    }
  } else if (is("maxCopies")) {
    maxCopies = wholeNumber(value);
  } else if (is("waitForCD")) {
    waitForCD = wholeNumber(value);
  } else if (is("statusPortNo")) {
    statusPortNo = static_cast<uint16_t>(wholeNumber(value) & 0xFFFF);
  } else if (is("maxStoreMBs")) {
    throw new Exception(": use maxMBytesInSpoolDir (see TRVserver/config.eg)");
  } else {
    throw new Exception("unknown symbol");
  }
}

// ---- Generated files

std::string Config::buildConfigText(bool html) const {
  std::string text;
  auto heading = [&](const char* title) {
    if (html) {
      text += std::string("<h2>") + title + "</h2>\n";
    } else {
      text += std::string("\n") + title + "\n\n";
    }
  };
  auto line = [&](const std::string& key, const std::string& value) {
    text += html ? HtmlText::escape(key) + " = " + HtmlText::escape(value) + "<br>\n" : key + "=" + value + "\n";
  };
  auto itemLine = [&](const char* name) { line(name, ConfigItem::lineText(getItem(name).activeValue())); };
  auto items = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) itemLine(name);
  };
  auto flag = [](bool on) { return std::string(on ? "on" : "off"); };

  if (!html) text += "# Configuration of TRVserver\n# See config.html for details\n\n";

  heading("# 1. Features");
  items({"audioCDSupport", "cdrdao", "copySupport"});
  line("imageOnTheFly", flag(imageOnTheFly));
  line("laser", flag(laser));
  items({"MP3decoding", "simulation", "verify"});

  heading("# 2. Server");
  if (!html) {
    line("group", group);
    line("user", user);
  }
  itemLine("portNo");
  line("statusPortNo", std::to_string(statusPortNo));
  itemLine("maxOpenConnections");
  items({"maxConnectionsPerPeer", "maxConnectionsTotal", "anonymousIdleSeconds"});
  if (getActiveValue("serverNames").isEmpty()) {
    line("#serverNames", "cdburner.example.org 192.0.2.7");
  } else {
    itemLine("serverNames");
  }

  heading("# 3. Directories");
  itemLine("exportDir");
  line("homeDir", homeDir);
  items({"logDir", "spoolDir"});

  heading("# 4. Cache");
  items({"maxMBytesInSpoolDir", "maxMBytesPerSession", "maxOpenSessions", "reservedMBytes"});

  heading("# 5. CD-ROM(s) and CD-writer(s)");
  if (html) {
    std::string devices;
    for (int32_t i = 0; i < writers && i < kMaxWriters; ++i) {
      if (i > 0) devices += ";";
      devices += writerTable[i].dev;
    }
    line("CDwriters", devices);
  } else {
    line("CDwriters", "auto");
  }
  itemLine("defaultSpeed");
  line("maxSpeed", std::to_string(maxSpeed.load()));
  itemLine("useBurnFree");

  heading("# 6. Programs");
  line("cdrdaoPath", getToolPath("cdrdao"));
  line("cdrecordPath", getToolPath("cdrecord"));
  itemLine("DVDSupport");
  if (getActiveBoolean("DVDSupport")) items({"dvd+rw-formatPath", "dvd+rw-mediainfoPath", "growisofsPath"});
  line("mkisofsPath", getToolPath("mkisofs"));
  items({"mpg123Path", "ogg123Path", "soxPath"});

  heading("# 7. Options");
  items({"anonymousUse", "cdrecordArgs"});
  line("#debug", "Process,Server::noDisc()");
  line("#defaultFilesDir", TRV_CONFIG_DIR "/default_files");
  items({"ejectOnDone", "ejectOnReservation"});
  if (!eMailOnError.empty()) {
    line("eMailOnError", eMailOnError);
  } else {
    line("#eMailOnError", "admin@example.com");
  }
  items({"logLevel", "logoURL"});
  line("maxCopies", std::to_string(maxCopies));
  itemLine("mkisofsArgs");
  line("organization", organization);
  line("removeSessions", flag(removeSessions));
  itemLine("showUsers");
  line("waitForCD", std::to_string(waitForCD));
  return text;
}

void Config::createConfigFile() {
  std::string text = buildConfigText(false);
  try {
    AtomicFile::write(configFile, text, 0644);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("Cannot create configFile %s", configFile.c_str());
  }
  if (giveRegularFile(AT_FDCWD, configFile.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    theLog().writef(2, "Cannot give %s to uid %d, gid %d", configFile.c_str(), uid, gid);
  }
}

namespace {

void writeMessageFile(const std::string& path, const std::string& text) {
  try {
    AtomicFile::write(path, text, 0644);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("Cannot create %s", path.c_str());
  }
}

}  // namespace

void Config::createGreetingFile() {
  writeMessageFile(greetingFile, "Welcome to TRVserver.\n\nThis is the contents of " + greetingFile + ".\n");
}

void Config::createWaitForCDFile() {
  writeMessageFile(waitForCDFile,
                   "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
                   "Please insert a CD-R(W) and wait until it is ejected!\n"
                   "\n"
                   "This is the contents of " +
                       waitForCDFile + ".\n");
}

// ---- Administrator password

std::string Config::readPassword() const {
  File file(std::fopen(passwordFile().c_str(), "r"));
  if (!file) return TRV_INITIAL_ADMIN_PASSWORD;
  std::string password;
  int c;
  while ((c = std::getc(file.get())) != EOF && static_cast<unsigned char>(c) >= 32) {
    password += static_cast<char>(c);
  }
  return password;
}

void Config::writePassword(const std::string& password) {
  std::string path = passwordFile();
  try {
    InPlaceFile::write(path, password, 0600);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("Cannot write password to %s", path.c_str());
  }
  // A file rewritten in place keeps its owner; one made anew is given to the server.
  struct stat st;
  bool owned = ::lstat(path.c_str(), &st) == 0 && static_cast<int32_t>(st.st_uid) == uid &&
               static_cast<int32_t>(st.st_gid) == gid;
  if (!owned && giveRegularFile(AT_FDCWD, path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    throw new Exception("Cannot write password to %s", path.c_str());
  }
}

void Config::ensurePassword() {
  // The placeholder of an installation is never kept: a fresh server replaces it at
  // once by 8 random capitals that the administrator reads from the file.
  if (readPassword() != TRV_INITIAL_ADMIN_PASSWORD) return;
  writePassword(randomCapitals(8));
}

// ---- Users and groups

std::string Config::lookupColonFile(const char* path, int keyField, const char* key, int answerField) {
  File file(std::fopen(path, "r"));
  if (!file) return "";
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
    std::string_view line(buffer);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
      size_t colon = line.find(':', start);
      fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (keyField < static_cast<int>(fields.size()) && fields[static_cast<size_t>(keyField)] == key) {
      return answerField < static_cast<int>(fields.size()) ? std::string(fields[static_cast<size_t>(answerField)])
                                                           : std::string();
    }
  }
  return "";
}

int32_t Config::getGroupId(const char* name) {
  std::string id = lookupColonFile("/etc/group", 0, name, 2);
  if (id.empty()) throw new Exception("Unknown group: %s", name);
  return parseInteger(id.c_str());
}

int32_t Config::getUserId(const char* name) {
  std::string id = lookupColonFile("/etc/passwd", 0, name, 2);
  if (id.empty()) throw new Exception("Unknown user: %s", name);
  return parseInteger(id.c_str());
}

std::string Config::getGroupName(int32_t id) {
  std::string number = std::to_string(id);
  std::string name = lookupColonFile("/etc/group", 2, number.c_str(), 0);
  return name.empty() ? number : name;
}

std::string Config::getUserName(int32_t id) {
  std::string number = std::to_string(id);
  std::string name = lookupColonFile("/etc/passwd", 2, number.c_str(), 0);
  return name.empty() ? number : name;
}

bool Config::chownLogFiles() {
  std::string dir = getActiveValue("logDir").str();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // logDir comes from a file that the server's account writes, so it may name any
  // directory: only one that belongs to that account already has its log files
  // given to it, and then only its own regular files, never through a link. The
  // files may not exist yet; the server then creates them with its own rights.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || static_cast<int32_t>(st.st_uid) != uid) return false;
  for (const char* name : {"connects", "log"}) {
    int ignored = giveRegularFile(fd.get(), name, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
    (void)ignored;
  }
  return true;
}
