// Config: the server's configuration: the typed items, the plain settings, the
// writer table, the server message, the configuration files and the reload.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/ConfigItem.h"
#include "config/WriterEntry.h"
#include "lang/String.h"

class Config {
 public:
  // The process-wide configuration, built on first use over defaultConfigFile() and
  // never destroyed (detached threads read it while the exit handlers run).
  static Config& instance();
  // The value of the environment variable TRVserverConfig, else the built-in path.
  static std::string defaultConfigFile();

  // Builds every field and item, looks up `uid` and `gid`, reads the configuration
  // files (generating the missing ones) and makes sure the administrator password
  // file holds a real password. An Exception on the way is printed on standard
  // output as "Config::Config(): " + its text and ends construction there; the
  // object stays usable with what was built so far.
  explicit Config(std::string configFile);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;
  ~Config();

  // ---- Item table. Items are sorted by name without regard to letter case and
  // never removed; a ConfigItem pointer stays valid for the life of the Config.
  // Index range lo..hi of the current table; the index or -1.
  int32_t findItem(const char* name, int32_t lo, int32_t hi) const;
  // Throws name + " does not exist".
  int32_t getItemIndex(const char* name) const;
  // Takes ownership; throws name + " already exists" (in any letter case), and then
  // deletes the item. Returns the index of the new item.
  int32_t addItem(ConfigItem* item);
  int32_t itemCount() const;
  // The item at `index` of the current table, nullptr outside it (indexes shift
  // when an item is added, so hold the pointer rather than the index).
  ConfigItem* item(int32_t index) const;
  // The item of that name in any letter case, nullptr when there is none.
  ConfigItem* findItem(const char* name) const;
  // Throws name + " does not exist".
  ConfigItem& getItem(const char* name) const;
  // The items in table order (a snapshot; items added later are not in it).
  std::vector<ConfigItem*> items() const;

  // ---- Typed accessors; an unknown name throws name + " does not exist".
  bool getActiveBoolean(const char* name) const;  // "invalid item in getActiveBoolean"
  int32_t getActiveInt(const char* name) const;   // "invalid item in getActiveInt"
  // The active String itself; it stays valid for the life of the Config, and holds
  // the value read before a later reload changed it.
  const String& getActiveValue(const char* name) const;   // "invalid item in getActiveValue"
  const String& getDefaultValue(const char* name) const;  // "invalid item in getDefaultValue"
  bool getEditorBoolean(const char* name) const;          // "invalid item in getEditorBoolean"

  // ---- Item operations of the file reader and the configuration editor.
  static void copyFileToEditor(ConfigItem& item);
  // Never for the item named exactly "password".
  static void copyEditorToFile(ConfigItem& item);
  // Parse `text` by the item's type; a parse error throws and changes nothing.
  static void setFileText(ConfigItem& item, const char* text);
  static void setEditorText(ConfigItem& item, const char* text);

  // "1", "on", "true" / "0", "off", "false", blanks and tabs around ignored;
  // else throws "invalid boolean".
  static bool parseBoolean(const char* text);
  // Leading blanks, an optional "-", digits to the end; "" and "-" give 0. Anything
  // else, or a value outside the signed 32-bit range, throws "invalid integer <text>".
  static int32_t parseInteger(const char* text);

  // The active path of `tool`: mkisofsInternalPath for mkisofs; in simulation the
  // tool's SimulationPath item when it has one, else its Path item; out of
  // simulation cdrecordInternalPath and cdrdaoInternalPath for those two, else the
  // tool's Path item. Valid for the life of the Config.
  const char* getToolPath(const char* tool) const;

  // ---- The server message shown by the web pages.
  // Consumes `text`; replaces message, help and level only when `level` is higher
  // than the current level.
  void setMessage(int32_t level, String* text, const char* help);
  // The level, and (when the pointers are given) copies of the text and the help.
  int32_t getMessage(std::string* text, std::string* help) const;
  int32_t messageLevel() const;
  // Empties the message and sets its level to 0.
  void clearMessage();

  // ---- Version texts of the outside tools for the about page; `tool` is one of
  // "cdrdao", "cdrecord", "dvd+rw-tools", "mkisofs", "mpg123", "ogg123", "sox".
  std::string toolVersion(const char* tool) const;
  void setToolVersion(const char* tool, const std::string& text);

  // ---- Configuration files.
  // Reads the main file and its root companion (generating the main file, the
  // greeting file and the reservation message when missing or empty), then makes
  // the file values active. Throws "Cannot open the config file " + path.
  void readConfig();
  // Applies one line of a configuration file; throws the line's error.
  void setFromFile(int32_t lineNo, const char* key, const char* value);
  // The text of a generated configuration file, or with `html` its HTML view.
  std::string buildConfigText(bool html) const;
  void createConfigFile();     // "Cannot create configFile " + path
  void createGreetingFile();   // "Cannot create " + path
  void createWaitForCDFile();  // "Cannot create " + path
  // The first line of the password file; the placeholder password of the
  // installation when the file cannot be opened.
  std::string readPassword() const;
  // Replaces the password file (mode 0600, owner uid/gid); throws
  // "Cannot write password to " + path.
  void writePassword(const std::string& password);
  std::string passwordFile() const { return configDir + "/" + "password"; }

  // Lookups in /etc/group and /etc/passwd. The ids throw "Unknown group: " + name
  // and "Unknown user: " + name; the names give the number's decimal text when the
  // number is unknown.
  static int32_t getGroupId(const char* name);
  static int32_t getUserId(const char* name);
  static std::string getGroupName(int32_t gid);
  static std::string getUserName(int32_t uid);
  // Field `answerField` of the first line of `path` whose field `keyField` equals
  // `key` (fields separated by ":", counted from 0); "" when none or unreadable.
  static std::string lookupColonFile(const char* path, int keyField, const char* key, int answerField);

  // Gives "connects" and "log" in logDir the owner uid and group gid when logDir is a
  // directory (not a link) that belongs to uid already, and only files that are
  // regular and have no other name; other errors are ignored. False when logDir is
  // not uid's directory, and nothing was changed.
  bool chownLogFiles();

  // ---- The parts of a reload that concern the configuration alone; the sequence
  // that puts them together with the tool checks and the drive detection is
  // reloadConfiguration (reload/ConfigurationReload.h).
  // Logs the start of a reload and clears an error or "pending" message; warnings
  // (level 80) stay.
  void beginReload();
  // Logs every item at level 5, then checks that the server runs as its configured
  // user and group and that homeDir (when checkHomeDir), logDir and spoolDir exist.
  // Throws the texts of those checks, with the restart hint for the user.
  void checkAccountAndDirectories();
  // activateAll, then every item's editor value := its file value.
  void finishReload();
  // The configuration error state: `text` and `help` become the message unless one
  // of level 100 is there already.
  void enterErrorState(const std::string& text, const std::string& help);

  // Every item's active value := its file value, then refreshCopies().
  void activateAll();
  // Refreshes the plain copies of the hot items and hands the log its settings.
  void refreshCopies();

  // ---- Version texts are behind toolVersion(); the rest are plain fields, written
  // by construction and reload only (and by writer detection inside the reload).
  std::string configFile;    // TRVserverConfig, else the built-in path
  std::string configDir;     // directory of configFile, with a trailing "/"
  std::string accountsFile;  // configDir + "accounts"
  std::string greetingFile;  // configDir + "greeting"
  std::string waitForCDFile; // configDir + "waitForCD"

  std::atomic<bool> cdReaderPresent{false};
  std::atomic<int32_t> writers{0};  // valid entries of writerTable
  static constexpr int32_t kMaxWriters = 20;
  WriterEntry writerTable[kMaxWriters];
  // The writer table as the last load left it, for readers that run beside a reload
  // (the status page and feeds): publishWriters() copies the valid entries when a
  // load has ended, and a published copy never changes.
  std::shared_ptr<const std::vector<WriterEntry>> writerSnapshot() const;
  void publishWriters();

  // Serialises the configuration editor's POSTs with the reload, and whatever reads
  // the plain fields or the writer table beside them (the editor's pages). Guards the
  // items' editor values and messages. Taken after the connections' lock, never
  // before it.
  std::mutex editLock;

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
  std::atomic<int32_t> maxSpeed{8};
  std::string organization = "unknown";
  bool removeSessions = false;
  uint16_t statusPortNo = 0;
  int32_t uid = -1;
  // The effective user id of the process when the configuration was built, before
  // the daemon gave up root: the owner, besides root, whose programs it may run.
  int32_t startedAs = -1;
  std::string user = "cdwriter";
  bool readingMainFile = false;
  int32_t waitForCD = 10;

  // Copies of the active items of the same names, refreshed at every load.
  std::string debug;
  std::atomic<int32_t> logLevel{1};
  std::atomic<int32_t> maxMBytesInSpoolDir{0};
  std::atomic<int32_t> maxMBytesPerSession{0};
  std::atomic<int32_t> reservedMBytes{0};
  std::atomic<bool> supportForm{true};

 private:
  struct Table;

  void addDefaultItems();
  void addBoolean(const char* name, bool value);
  void addInteger(const char* name, int32_t value);
  void addString(const char* name, const std::string& value);
  void readFile(const std::string& path, bool mainFile);
  void reportLineError(const std::string& path, int32_t lineNo, const char* key, const char* value,
                       const char* error);
  void ensurePassword();
  const Table& table() const { return *table_.load(std::memory_order_acquire); }

  // Readers search the table they load without a lock; addItem publishes a new
  // sorted copy and keeps the old ones, which a reader may still be searching.
  std::atomic<const Table*> table_{nullptr};
  std::mutex tableLock_;  // serialises addItem; guards the two fields below
  std::vector<std::unique_ptr<const Table>> tables_;
  std::vector<std::unique_ptr<ConfigItem>> ownedItems_;

  mutable std::mutex snapshotLock_;  // guards the one below
  std::shared_ptr<const std::vector<WriterEntry>> writerSnapshot_;

  mutable std::mutex lock;  // guards the message fields and the version texts
  std::string message;
  std::string messageHelp;
  int32_t messageLevel_ = 0;
  std::map<std::string, std::string, std::less<>> versions_ = {
      {"cdrdao", ""}, {"cdrecord", "cdrecord"}, {"dvd+rw-tools", ""}, {"mkisofs", "mkisofs"},
      {"mpg123", ""},  {"ogg123", ""},           {"sox", ""}};
};
