// Config: construction, the item table, the typed accessors, the parsers, the tool
// paths and the server message.
#include "config/Config.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BuildSettings.h"
#include "config/ConfigError.h"
#include "lang/Boolean.h"
#include "lang/Exception.h"
#include "lang/Integer.h"
#include "lang/Log.h"

struct Config::Table {
  std::vector<ConfigItem*> items;
};

Config& Config::instance() {
  static Config* config = new Config(defaultConfigFile());
  return *config;
}

std::string Config::defaultConfigFile() {
  const char* path = std::getenv("TRVserverConfig");
  return path != nullptr ? std::string(path) : std::string(TRV_CONFIG_DIR "/config");
}

Config::Config(std::string file) : configFile(std::move(file)) {
  auto first = std::make_unique<Table>();
  table_.store(first.get(), std::memory_order_release);
  tables_.push_back(std::move(first));
  try {
    size_t slash = configFile.rfind('/');
    configDir = (slash == std::string::npos ? configFile : configFile.substr(0, slash)) + "/";
    accountsFile = configDir + "accounts";
    greetingFile = configDir + "greeting";
    waitForCDFile = configDir + "waitForCD";
    defaultFilesDir = TRV_CONFIG_DIR "/default_files";
    homeDir = TRV_HOME_DIR;
    startedAs = static_cast<int32_t>(::geteuid());
    addDefaultItems();
    refreshCopies();
    gid = getGroupId(group.c_str());
    uid = getUserId(user.c_str());
    readConfig();
    ensurePassword();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    std::printf("Config::Config(): %s\n", owned->text());
    std::fflush(stdout);
  }
}

Config::~Config() = default;

void Config::addBoolean(const char* name, bool value) { addItem(new ConfigItem(name, new Boolean(value))); }

void Config::addInteger(const char* name, int32_t value) { addItem(new ConfigItem(name, new Integer(value))); }

void Config::addString(const char* name, const std::string& value) {
  addItem(new ConfigItem(name, new String(std::string_view(value))));
}

void Config::addDefaultItems() {
  const std::string bin = homeDir + "/bin/";
  // 1. Features
  addBoolean("audioCDSupport", true);
  addBoolean("cdrdao", true);
  addBoolean("copySupport", true);
  addBoolean("MP3decoding", true);
  addBoolean("simulation", false);
  addBoolean("verify", true);
  // 2. Server
  addInteger("portNo", 12411);
  addInteger("maxOpenConnections", 10);
  addInteger("maxConnectionsPerPeer", 64);
  addInteger("maxConnectionsTotal", 1024);
  addInteger("anonymousIdleSeconds", 60);
  addString("serverNames", "");
  // 3. Directories
  addString("exportDir", TRV_CONFIG_DIR "/export");
  addString("logDir", "/var/log/TRVserver");
  addString("spoolDir", "/var/spool/TRVserver");
  // 4. Cache
  addInteger("maxMBytesInSpoolDir", 4000);
  addInteger("maxMBytesPerSession", 800);
  addInteger("maxOpenSessions", 3);
  addInteger("reservedMBytes", 10);
  // 5. CD-ROM(s) and CD-writer(s)
  addInteger("defaultSpeed", 8);
  addBoolean("useBurnFree", true);
  // 6. Programs
  addString("cdrdaoPath", "/usr/bin/cdrdao");
  addString("cdrecordPath", "/usr/bin/cdrecord");
  addBoolean("DVDSupport", true);
  addString("dvd+rw-formatPath", "/usr/bin/dvd+rw-format");
  addString("dvd+rw-mediainfoPath", "/usr/bin/dvd+rw-mediainfo");
  addString("growisofsPath", "/usr/bin/growisofs");
  addString("mkisofsPath", "/usr/bin/mkisofs");
  addString("mpg123Path", "/usr/bin/mpg123");
  addString("ogg123Path", "/usr/bin/ogg123");
  addString("soxPath", "/usr/bin/sox");
  // 7. Options
  addBoolean("anonymousUse", true);
  addString("cdrecordArgs", "");
  addString("debug", "");
  addBoolean("ejectOnDone", true);
  addBoolean("ejectOnReservation", true);
  addInteger("logLevel", 1);
  addString("logoURL", "http://@SERVER@:@PORT@/penguin.png");
  addString("mkisofsArgs", "-disable-deep-relocation");
  addBoolean("showUsers", true);
  // Items a generated file leaves out.
  addBoolean("ATAPIRawDeviceSupport", false);
  addBoolean("burnProof", false);
  addString("cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc");
  addString("cdrdaoInternalPath", bin + "cdrdao");
  addString("cdrdaoSimulationPath", bin + "cdrdao-dummy");
  addString("cdrecordInternalPath", bin + "cdrecord");
  addString("cdrecordSimulationPath", bin + "cdrecord-dummy");
  addInteger("defaultSpeedAudio", 4);
  addInteger("defaultSpeedCD-RW", 4);
  addString("dvd+rw-formatSimulationPath", bin + "dvd+rw-format-dummy");
  addString("dvd+rw-mediainfoSimulationPath", bin + "dvd+rw-mediainfo-dummy");
  addBoolean("exportArchive", true);
  addInteger("gracetime", 9);
  addString("growisofsSimulationPath", bin + "growisofs-dummy");
  addInteger("historyLength", 10);
  addString("httpDir", configDir + "http");
  addBoolean("managedAccounts", false);
  addString("mkisofsInternalPath", bin + "mkisofs");
  addBoolean("oggDecoding", true);
  addBoolean("overburnSupport", false);
  addString("overburnSupportArgs", "-dao -overburn");
  addString("password", "");
  addString("rootGatePath", "/usr/bin/TRVrootGate");
  addString("setSchedulerPath", "/usr/bin/setScheduler");
  addBoolean("supportForm", true);
  addBoolean("tryPatchedCdrecord", false);
  addBoolean("useUTF8", false);
  addString("verifyPath", "/usr/bin/TRVverify");
  addString("verifySimulationPath", "/usr/bin/TRVverify-dummy");
  addString("VellumforgeDir", "Vellumforge");
  addBoolean("writeProtection", true);
}

// ---- Item table

namespace {

// Binary search of `name` over lo..hi of `items`, ignoring letter case; -1 if absent.
int32_t search(const std::vector<ConfigItem*>& items, const char* name, int32_t lo, int32_t hi) {
  if (lo < 0) lo = 0;
  if (hi >= static_cast<int32_t>(items.size())) hi = static_cast<int32_t>(items.size()) - 1;
  while (hi >= lo) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = strcasecmp(items[static_cast<size_t>(mid)]->name.toCString(), name);
    if (c > 0) {
      hi = mid - 1;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

}  // namespace

int32_t Config::findItem(const char* name, int32_t lo, int32_t hi) const {
  return search(table().items, name, lo, hi);
}

ConfigItem* Config::findItem(const char* name) const {
  const std::vector<ConfigItem*>& items = table().items;
  int32_t index = search(items, name, 0, static_cast<int32_t>(items.size()) - 1);
  return index >= 0 ? items[static_cast<size_t>(index)] : nullptr;
}

int32_t Config::getItemIndex(const char* name) const {
  int32_t index = findItem(name, 0, itemCount() - 1);
  if (index < 0) throw new Exception("%s does not exist", name);
  return index;
}

ConfigItem& Config::getItem(const char* name) const {
  ConfigItem* item = findItem(name);
  if (item == nullptr) throw new Exception("%s does not exist", name);
  return *item;
}

int32_t Config::addItem(ConfigItem* newItem) {
  std::unique_ptr<ConfigItem> owned(newItem);
  std::lock_guard<std::mutex> guard(tableLock_);
  const Table& old = table();
  const char* name = owned->name.toCString();
  if (findItem(name) != nullptr) throw new Exception("%s already exists", name);
  size_t place = 0;
  while (place < old.items.size() && strcasecmp(old.items[place]->name.toCString(), name) <= 0) ++place;
  // The table grows past its usual 200 items rather than refusing the drives that
  // a large machine reports.
  auto next = std::make_unique<Table>();
  next->items.reserve(old.items.size() + 1);
  next->items.insert(next->items.end(), old.items.begin(), old.items.begin() + static_cast<ptrdiff_t>(place));
  next->items.push_back(owned.get());
  next->items.insert(next->items.end(), old.items.begin() + static_cast<ptrdiff_t>(place), old.items.end());
  ownedItems_.push_back(std::move(owned));
  table_.store(next.get(), std::memory_order_release);
  tables_.push_back(std::move(next));
  return static_cast<int32_t>(place);
}

int32_t Config::itemCount() const { return static_cast<int32_t>(table().items.size()); }

ConfigItem* Config::item(int32_t index) const {
  const Table& t = table();
  if (index < 0 || index >= static_cast<int32_t>(t.items.size())) return nullptr;
  return t.items[static_cast<size_t>(index)];
}

std::vector<ConfigItem*> Config::items() const { return table().items; }

// ---- Typed accessors

bool Config::getActiveBoolean(const char* name) const {
  const Object& value = getItem(name).activeValue();
  if (!value.instanceOf("Boolean")) throw new Exception("invalid item in getActiveBoolean");
  return static_cast<const Boolean&>(value).value();
}

int32_t Config::getActiveInt(const char* name) const {
  const Object& value = getItem(name).activeValue();
  if (!value.instanceOf("Integer")) throw new Exception("invalid item in getActiveInt");
  return static_cast<const Integer&>(value).value();
}

const String& Config::getActiveValue(const char* name) const {
  const Object& value = getItem(name).activeValue();
  if (!value.instanceOf("String")) throw new Exception("invalid item in getActiveValue");
  return static_cast<const String&>(value);
}

const String& Config::getDefaultValue(const char* name) const {
  const Object& value = getItem(name).defaultValue();
  if (!value.instanceOf("String")) throw new Exception("invalid item in getDefaultValue");
  return static_cast<const String&>(value);
}

bool Config::getEditorBoolean(const char* name) const {
  const Object& value = getItem(name).editorValue();
  if (!value.instanceOf("Boolean")) throw new Exception("invalid item in getEditorBoolean");
  return static_cast<const Boolean&>(value).value();
}

// ---- Item operations

void Config::copyFileToEditor(ConfigItem& item) { item.setEditorValue(ConfigItem::copyOf(item.fileValue())); }

void Config::copyEditorToFile(ConfigItem& item) {
  if (item.name.equals("password")) return;
  item.setFileValue(ConfigItem::copyOf(item.editorValue()));
}

namespace {

// A new value of the item's class parsed from `text`; throws on a parse error.
Object* parseForItem(const ConfigItem& item, const char* text) {
  if (item.isBoolean()) return new Boolean(Config::parseBoolean(text));
  if (item.isInteger()) return new Integer(Config::parseInteger(text));
  return new String(text);
}

}  // namespace

void Config::setFileText(ConfigItem& item, const char* text) { item.setFileValue(parseForItem(item, text)); }

void Config::setEditorText(ConfigItem& item, const char* text) { item.setEditorValue(parseForItem(item, text)); }

// ---- Parsers

bool Config::parseBoolean(const char* text) { return Boolean::parseBoolean(text); }

int32_t Config::parseInteger(const char* text) {
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // Accumulated as a negative number so that the smallest 32-bit value fits too.
  int64_t value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') throw new Exception("invalid integer <%s>", text);
    value = value * 10 - (*p - '0');
    if (value < INT32_MIN) throw new Exception("invalid integer <%s>", text);
  }
  if (!negative) {
    if (value < -static_cast<int64_t>(INT32_MAX)) throw new Exception("invalid integer <%s>", text);
    value = -value;
  }
  return static_cast<int32_t>(value);
}

// ---- Tool paths

const char* Config::getToolPath(const char* tool) const {
  std::string key;
  if (std::strcmp(tool, "mkisofs") == 0) {
    key = "mkisofsInternalPath";
  } else if (getActiveBoolean("simulation")) {
    key = std::string(tool) + "SimulationPath";
    if (findItem(key.c_str()) == nullptr) key = std::string(tool) + "Path";
  } else if (std::strcmp(tool, "cdrdao") == 0 || std::strcmp(tool, "cdrecord") == 0) {
    key = std::string(tool) + "InternalPath";
  } else {
    key = std::string(tool) + "Path";
  }
  return getActiveValue(key.c_str()).toCString();
}

// ---- Server message

void Config::setMessage(int32_t level, String* text, const char* help) {
  TmpString owned(text);
  std::lock_guard<std::mutex> guard(lock);
  if (level <= messageLevel_) return;
  message = owned ? owned->str() : std::string();
  messageHelp = help != nullptr ? help : "";
  messageLevel_ = level;
}

int32_t Config::getMessage(std::string* text, std::string* help) const {
  std::lock_guard<std::mutex> guard(lock);
  if (text != nullptr) *text = message;
  if (help != nullptr) *help = messageHelp;
  return messageLevel_;
}

int32_t Config::messageLevel() const {
  std::lock_guard<std::mutex> guard(lock);
  return messageLevel_;
}

void Config::clearMessage() {
  std::lock_guard<std::mutex> guard(lock);
  message.clear();
  messageHelp.clear();
  messageLevel_ = 0;
}

// ---- Reload

namespace {

void requireDirectory(const char* what, const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) throw new Exception("%s %s does not exist", what, dir.c_str());
}

}  // namespace

void Config::beginReload() {
  theLog().write(1, "Config::reload() started");
  std::lock_guard<std::mutex> guard(lock);
  if (messageLevel_ > 99 || message.find("pending") != std::string::npos) {
    message.clear();
    messageHelp.clear();
    messageLevel_ = 0;
  }
}

void Config::checkAccountAndDirectories() {
  Log& log = theLog();
  for (ConfigItem* item : items()) {
    TmpString value(item->activeValue().toString());
    log.write(5, String::tmp.append("<")->append(item->name)->append("> <")->append(value.get())->append(">"));
  }
  if (static_cast<int32_t>(::geteuid()) != uid || static_cast<int32_t>(::getegid()) != gid) {
    throw new ConfigError("Cannot set user \"" + user + "\" and group \"" + group + "\"",
                          "Restart TRVserver as root by [/etc/init.d/TRVserver restart]");
  }
  if (checkHomeDir) requireDirectory("homeDir", homeDir);
  requireDirectory("logDir", getActiveValue("logDir").str());
  requireDirectory("spoolDir", getActiveValue("spoolDir").str());
}

void Config::finishReload() {
  activateAll();
  for (ConfigItem* item : items()) {
    copyFileToEditor(*item);
    item->setEditorMessage("");
  }
}

std::shared_ptr<const std::vector<WriterEntry>> Config::writerSnapshot() const {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  if (writerSnapshot_ == nullptr) return std::make_shared<const std::vector<WriterEntry>>();
  return writerSnapshot_;
}

void Config::publishWriters() {
  int32_t count = std::clamp(writers.load(), 0, kMaxWriters);
  auto copy = std::make_shared<const std::vector<WriterEntry>>(writerTable, writerTable + count);
  std::lock_guard<std::mutex> guard(snapshotLock_);
  writerSnapshot_ = std::move(copy);
}

void Config::enterErrorState(const std::string& text, const std::string& help) {
  std::lock_guard<std::mutex> guard(lock);
  if (messageLevel_ > 99) return;
  message = text;
  messageHelp = help;
  messageLevel_ = 100;
}

// ---- Version texts

std::string Config::toolVersion(const char* tool) const {
  std::lock_guard<std::mutex> guard(lock);
  auto found = versions_.find(tool);
  return found != versions_.end() ? found->second : std::string();
}

void Config::setToolVersion(const char* tool, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  auto found = versions_.find(tool);
  if (found == versions_.end()) throw new Exception("unknown tool %s", tool);
  found->second = text;
}

// ---- Activation

void Config::activateAll() {
  for (ConfigItem* item : items()) item->setActiveValue(ConfigItem::copyOf(item->fileValue()));
  refreshCopies();
}

void Config::refreshCopies() {
  debug = getActiveValue("debug").str();
  logLevel = getActiveInt("logLevel");
  maxMBytesInSpoolDir = getActiveInt("maxMBytesInSpoolDir");
  maxMBytesPerSession = getActiveInt("maxMBytesPerSession");
  reservedMBytes = getActiveInt("reservedMBytes");
  supportForm = getActiveBoolean("supportForm");
  Log& log = theLog();
  log.setLevel(logLevel);
  log.setSupportForm(supportForm);
  log.setDebug(debug);
  log.setLogDir(getActiveValue("logDir").str());
}
