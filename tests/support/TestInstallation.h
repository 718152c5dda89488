// TestInstallation: a throw-away installation (configuration, log, spool, home,
// export and simulation directories in a temporary directory, a free port).
#pragma once

#include <map>
#include <string>

class TestInstallation {
 public:
  TestInstallation();
  TestInstallation(const TestInstallation&) = delete;
  TestInstallation& operator=(const TestInstallation&) = delete;
  // Removes the whole directory tree.
  ~TestInstallation();

  // Writes the configuration file: the directories and port of this installation,
  // then `extraLines` (one "key = value" per line). The root companion file
  // ("config-root") names the account running the tests as user and group, so the
  // server keeps the rights it was started with.
  void writeConfig(const std::string& extraLines = "");
  // writeConfig() for a server that comes up configured: the simulation lines, one
  // simulated CD writer "w1" (unless drives exist already), then `extraLines`.
  void writeSimulatedConfig(const std::string& extraLines = "");
  // Writes `content` to `relativePath` below the root, making parent directories.
  std::string writeFile(const std::string& relativePath, const std::string& content) const;
  std::string readFile(const std::string& relativePath) const;

  // Configuration lines for a server whose drives are the simulated ones of simDir:
  // simulation on, the dummy tools and the server's tool copies below homeDir/bin.
  std::string simulationConfig() const;
  // Runs TRVsimctl with `args` (split by the shell) on simDir; its output, and its
  // exit status in `status` when given.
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

  // A TCP port on 127.0.0.1 that nothing listens on right now.
  static int freePort();
  // build/bin of this build tree.
  static std::string buildBinDir();
};
