// ConfigFile: the configuration files of the server: the main file and its root
// companion read into the items and settings, the files generated when missing, the
// administrator's password file, and the steps of a reload that concern the
// configuration alone.
#pragma once

#include <cstdint>
#include <string>

class Config;

// Works on the items and settings of the Config that owns it; used by its
// construction and by the reload, and by the editor for the password and the
// generated text.
class ConfigFile {
 public:
  // The main file is `path`; the other files lie beside it.
  ConfigFile(Config& config, std::string path);
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  const std::string& path() const { return path_; }
  // The directory of path(), with a trailing "/".
  const std::string& dir() const { return dir_; }
  const std::string& accountsFile() const { return accountsFile_; }
  const std::string& greetingFile() const { return greetingFile_; }
  const std::string& waitForCDFile() const { return waitForCDFile_; }
  // (The doubled "/" is what messages have always shown.)
  std::string passwordFile() const { return dir_ + "/" + "password"; }

  // Reads the main file and its root companion (generating the main file, the
  // greeting file and the reservation message when missing or empty), then makes
  // the file values active. Throws "Cannot open the config file " + path.
  void read();
  // Applies one line of a configuration file; throws the line's error.
  void setFromFile(int32_t lineNo, const char* key, const char* value);
  // The text of a generated configuration file, or with `html` its HTML view.
  std::string buildText(bool html) const;

  // The first line of the password file; the placeholder password of the
  // installation when the file cannot be opened.
  std::string readPassword() const;
  // Replaces the password file (mode 0600, owner uid/gid); throws
  // "Cannot write password to " + path.
  void writePassword(const std::string& password);
  // The placeholder of an installation is never kept: a fresh server replaces it at
  // once by 8 random capitals that the administrator reads from the file.
  void ensurePassword();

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
  // Config::activateAll, then every item's editor value := its file value.
  void finishReload();

 private:
  void readFile(const std::string& path, bool mainFile);
  void reportLineError(const std::string& path, int32_t lineNo, const char* key, const char* value, const char* error);
  void createConfigFile();     // "Cannot create configFile " + path
  void createGreetingFile();   // "Cannot create " + path
  void createWaitForCDFile();  // "Cannot create " + path

  Config& config_;
  const std::string path_;
  const std::string dir_;
  const std::string accountsFile_;
  const std::string greetingFile_;
  const std::string waitForCDFile_;
  // True while the main file is read, false while its root companion is: only the
  // latter may set the user and group.
  bool readingMainFile_ = false;
};
