// Config: construction, the items of the key table, the tool paths and the
// activation of the file values.
#include "config/Config.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BuildSettings.h"
#include "config/SystemUsers.h"
#include "lang/Exception.h"
#include "lang/Log.h"

// Builds the configuration in stages that rely on each other: built-in settings, the key table's
// items, the account ids, then the configuration files. Reading fills the items' file values,
// activateAll() copies them to the active values, and refreshCopies() passes those on to the plain
// members and the log. A changed item therefore reaches readers of the plain copies only after
// refreshCopies() has run, while getToolPath() looks at the active values directly.
Config& Config::instance() {
  static Config* config = new Config(defaultConfigFile());
  return *config;
}

std::string Config::defaultConfigFile() {
  const char* path = std::getenv("TRVserverConfig");
  return path != nullptr ? std::string(path) : std::string(TRV_CONFIG_DIR "/config");
}

Config::Config(std::string configFile) : file_(*this, std::move(configFile)) {
  try {
    defaultFilesDir = TRV_CONFIG_DIR "/default_files";
    homeDir = TRV_HOME_DIR;
    startedAs = static_cast<int32_t>(::geteuid());
    addDefaultItems();
    // Has to precede file_.read(), which logs its progress and compares the logLevel copy with the
    // logRequests, logVerbose and logSubProcess lines.
    refreshCopies();
    gid = SystemUsers::getGroupId(group.c_str());
    uid = SystemUsers::getUserId(user.c_str());
    file_.read();
    file_.ensurePassword();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    std::printf("Config::Config(): %s\n", owned->text());
    std::fflush(stdout);
  }
}

Config::~Config() = default;

void Config::addDefaultItems() {
  // The included rows expand inside this function, so their value expressions can use bin and
  // configDir; homeDir must be set by then. A row of type Integer becomes table_.addInteger(name,
  // value).
  const std::string bin = homeDir + "/bin/";
  const std::string& configDir = file_.dir();
#define TRV_CONFIG_KEY(identifier, name, type, value) table_.add##type(name, value);
#include "config/ConfigKeys.def"
#undef TRV_CONFIG_KEY
}

// ---- Tool paths

const char* Config::getToolPath(const char* tool) const {
  std::string key;
  if (std::strcmp(tool, "mkisofs") == 0) {
    key = "mkisofsInternalPath";
  } else if (getActiveBoolean(ConfigKey::simulation)) {
    key = std::string(tool) + "SimulationPath";
    if (findItem(key.c_str()) == nullptr) key = std::string(tool) + "Path";
  } else if (std::strcmp(tool, "cdrdao") == 0 || std::strcmp(tool, "cdrecord") == 0) {
    key = std::string(tool) + "InternalPath";
  } else {
    key = std::string(tool) + "Path";
  }
  // The pointer belongs to the active String, not to the local key, and survives a reload because
  // items keep replaced values.
  return getActiveValue(ConfigKey::named(key.c_str())).toCString();
}

// ---- Activation

void Config::activateAll() {
  for (ConfigItem* item : items()) item->setActiveValue(ConfigItem::copyOf(item->fileValue()));
  refreshCopies();
}

void Config::refreshCopies() {
  debug = getActiveValue(ConfigKey::debug).str();
  logLevel = getActiveInt(ConfigKey::logLevel);
  maxMBytesInSpoolDir = getActiveInt(ConfigKey::maxMBytesInSpoolDir);
  maxMBytesPerSession = getActiveInt(ConfigKey::maxMBytesPerSession);
  reservedMBytes = getActiveInt(ConfigKey::reservedMBytes);
  supportForm = getActiveBoolean(ConfigKey::supportForm);
  Log& log = theLog();
  log.setLevel(logLevel);
  log.setSupportForm(supportForm);
  log.setDebug(debug);
  log.setLogDir(getActiveValue(ConfigKey::logDir).str());
}
