// TestInstallation: a throw-away installation (configuration, log, spool, home,
// export and simulation directories in a temporary directory, a free port).
#pragma once

#include <map>
#include <string>

#include "TempDir.h"

// What a simulated installation offers beyond CD writing; all on by default, as
// the server's own defaults are. Tests that keep to CD writing turn them off.
struct SimulatedFeatures {
  bool cdrdao = true;  // the cdrdao dummy, for audio and copies
  bool verify = true;  // verification after writing (needs the built TRVverify-dummy)
  bool dvd = true;     // DVD media and the DVD tools' dummies
};

class TestInstallation {
  // First, so that the tree exists before the paths below are made inside it.
  TempDir rootDir_;

 public:
  TestInstallation();
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;
  // Removes the whole directory tree.
  ~TestInstallation();

  // Writes the configuration file: the directories and port of this installation,
  // the source tree's web directory unless `extraLines` names one, then `extraLines`
  // (one "key = value" per line). The root companion file
  // ("config-root") names the account running the tests as user and group, so the
  // server keeps the rights it was started with.
  void writeConfig(const std::string& extraLines = "");
  // writeConfig() for a server that comes up configured: the simulation lines with
  // `features`, one simulated CD writer "w1" (unless drives exist already), then
  // `extraLines`. Returns TRVsimctl's wait status when it made the writer, else 0.
  int writeSimulatedConfig(const std::string& extraLines = "", const SimulatedFeatures& features = {});
  // Lays the installation out as a package does for a daemon that starts as root
  // and gives up its rights for `account` (user and group of that name): the root
  // companion names it; the files the server rewrites (config, accounts, password)
  // and its directories (log, spool, simulation) become the account's, while the
  // configuration directory, home and home/bin stay root's, with the tool copies and
  // the set-user-id dummies (cdrecord, cdrdao, verify) root's and mode 4750 for the
  // account's group. Call it after the configuration is written; false when the
  // machine has no such account or the test does not run as root.
  bool serveAs(const std::string& account = "cdwriter");
  // Writes `content` to `relativePath` below the root, making parent directories.
  std::string writeFile(const std::string& relativePath, const std::string& content) const;
  std::string readFile(const std::string& relativePath) const;

  // Configuration lines for a server whose drives are the simulated ones of simDir:
  // simulation on, the features turned off that `features` leaves out, the dummy
  // tools and the server's tool copies below homeDir/bin. The configuration file
  // refuses a key set twice, so callers add only keys not named here.
  std::string simulationConfig(const SimulatedFeatures& features = {}) const;
  // Runs TRVsimctl with `args` (split by the shell) on simDir; its output, and its
  // wait status (0 for success) in `status` when given.
  std::string simctl(const std::string& args, int* status = nullptr) const;

  // The environment a server of this installation runs with
  // (TRVserverConfig, pidFile, TRVsimulationDir, PATH).
  std::map<std::string, std::string> environment() const;

  std::string root;        // the temporary directory
  std::string configDir;   // root/etc/        (ends in "/")
  std::string configFile;  // root/etc/config
  std::string logDir;      // root/log
  std::string spoolDir;    // root/spool
  std::string homeDir;     // root/home
  std::string exportDir;   // root/export
  std::string simDir;      // root/sim   (virtual drives)
  std::string binDir;      // root/bin   (stand-ins put first in PATH)
  std::string pidFile;     // root/TRVserver.pid
  int port = 0;

  // A TCP port on 127.0.0.1 that nothing listens on right now and that no other
  // test process is given while this one runs.
  static int freePort();
  // build/bin of this build tree.
  static std::string buildBinDir();
};
