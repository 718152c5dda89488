// Config: the server's configuration: a façade over its parts (the item table, the
// configuration files, the server message, the tools' version texts, the writer
// table) with the typed accessors and the plain settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "config/ConfigItem.h"
#include "config/ConfigKey.h"
#include "config/ConfigMessage.h"
#include "config/ConfigTable.h"
#include "config/ToolVersions.h"
#include "config/WriterTable.h"
#include "lang/String.h"

class Config {
 public:
  // The process-wide configuration, built on first use over defaultConfigFile() and
  // never destroyed (detached threads read it while the exit handlers run).
  static Config& instance();
  // The value of the environment variable TRVserverConfig, else the built-in path.
  static std::string defaultConfigFile();

  // Builds every part, setting and item, looks up `uid` and `gid`, reads the
  // configuration files (generating the missing ones) and makes sure the
  // administrator password file holds a real password. An Exception on the way is
  // printed on standard output as "Config::Config(): " + its text and ends
  // construction there; the object stays usable with what was built so far.
  explicit Config(std::string configFile);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  ~Config();

  // ---- The parts.
  ConfigTable& table() { return table_; }
  const ConfigTable& table() const { return table_; }
  ConfigFile& file() { return file_; }
  const ConfigFile& file() const { return file_; }
  ConfigMessage& message() { return message_; }
  const ConfigMessage& message() const { return message_; }
  ToolVersions& toolVersions() { return toolVersions_; }
  const ToolVersions& toolVersions() const { return toolVersions_; }
  WriterTable& writers() { return writers_; }
  const WriterTable& writers() const { return writers_; }

  // ---- The item table's accessors that most code uses (ConfigTable has the rest).
  bool getActiveBoolean(ConfigKey key) const { return table_.getActiveBoolean(key); }
  int32_t getActiveInt(ConfigKey key) const { return table_.getActiveInt(key); }
  const String& getActiveValue(ConfigKey key) const { return table_.getActiveValue(key); }
  const String& getDefaultValue(ConfigKey key) const { return table_.getDefaultValue(key); }
  bool getEditorBoolean(ConfigKey key) const { return table_.getEditorBoolean(key); }
  ConfigItem& getItem(ConfigKey key) const { return table_.getItem(key); }
  ConfigItem* findItem(const char* name) const { return table_.findItem(name); }
  std::vector<ConfigItem*> items() const { return table_.items(); }

  // The active path of `tool`: mkisofsInternalPath for mkisofs; in simulation the
  // tool's SimulationPath item when it has one, else its Path item; out of
  // simulation cdrecordInternalPath and cdrdaoInternalPath for those two, else the
  // tool's Path item. Valid for the life of the Config.
  const char* getToolPath(const char* tool) const;

  // Every item's active value := its file value, then refreshCopies().
  void activateAll();
  // Refreshes the plain copies of the hot items and hands the log its settings.
  void refreshCopies();

  // Serialises the configuration editor's POSTs with the reload, and whatever reads
  // the plain settings or the writer table beside them (the editor's pages). Guards
  // the items' editor values and messages. Taken after the connections' lock, never
  // before it.
  std::mutex editLock;

  // ---- Plain settings, written by construction and reload only (by the special
  // lines of the configuration files).
  bool checkHomeDir = true;  // the reload requires homeDir to exist
  // The reload runs the tool, file and drive steps of reload/ReloadTools.h; off only
  // where the configuration is examined without a machine to check (tests).
  bool checkEnvironment = true;

  std::string defaultFilesDir;
  std::string eMailOnError;  // empty: none
  int32_t gid = -1;
  std::string group = "cdwriter";
  std::string homeDir;
  bool imageOnTheFly = true;
  bool laser = true;
  int32_t maxCopies = 10;
  std::string organization = "unknown";
  bool removeSessions = false;
  uint16_t statusPortNo = 0;
  int32_t uid = -1;
  // The effective user id of the process when the configuration was built, before
  // the daemon gave up root: the owner, besides root, whose programs it may run.
  int32_t startedAs = -1;
  std::string user = "cdwriter";
  int32_t waitForCD = 10;

  // Copies of the active items of the same names, refreshed at every load.
  std::string debug;
  std::atomic<int32_t> logLevel{1};
  std::atomic<int32_t> maxMBytesInSpoolDir{0};
  std::atomic<int32_t> maxMBytesPerSession{0};
  std::atomic<int32_t> reservedMBytes{0};
  std::atomic<bool> supportForm{true};

 private:
  // The items of the key table (ConfigKeys.def) with their defaults.
  void addDefaultItems();

  ConfigTable table_;
  ConfigFile file_;
  ConfigMessage message_;
  ToolVersions toolVersions_;
  WriterTable writers_;
};
