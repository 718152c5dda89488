// ToolSandbox: a temporary directory with fake tools (shell scripts) and a Config over it.
//
// Header-only so that the configuration tests can use it as well. The process-wide
// configuration and log are pointed at a directory of their own on first use, so
// that no test touches the machine's installation.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/Config.h"
#include "lang/Log.h"
#include "support/FileContents.h"
#include "support/TempDir.h"

class ToolSandbox {
 public:
  ToolSandbox() { processWide(); }
  ToolSandbox(const ToolSandbox&) = delete;
  ToolSandbox& operator=(const ToolSandbox&) = delete;

  // Writes `content` to dir/name (parents made) and returns the path.
  std::string file(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::string path = dir + "/" + name;
    std::string parent = path.substr(0, path.rfind('/'));
    std::string command = "mkdir -p '" + parent + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // A shell script dir/name running `body`.
  std::string script(const std::string& name, const std::string& body) const {
    return file(name, "#!/bin/sh\n" + body + "\n", 0755);
  }

  // A configuration over dir/etc/config holding `lines`, running as root, with its
  // directories inside the sandbox.
  std::unique_ptr<Config> config(const std::string& lines) const {
    file("log/.keep", "");
    file("spool/.keep", "");
    file("home/.keep", "");
    file("etc/config-root", "user = root\ngroup = root\n");
    file("etc/config", "logDir = " + dir + "/log\nspoolDir = " + dir + "/spool\n" + lines);
    return std::make_unique<Config>(dir + "/etc/config");
  }

  // The process-wide log file opened by processWide. Every Config hands the log its
  // own logDir, but the file stays the one opened first.
  static std::string logText() { return fileContents(logFile()); }

  // Points TRVserverConfig and the log at a directory that lives as long as the
  // test program, before anything builds the process-wide configuration.
  static void processWide() { logFile(); }

 private:
  static const std::string& logFile() {
    static const std::string path = [] {
      char pattern[] = "/tmp/trv-tools-main-XXXXXX";
      const char* made = ::mkdtemp(pattern);
      if (made == nullptr) std::abort();
      std::string base = made;
      // Gone with the test program; the log may be written until the end, into a
      // file that is by then unlinked.
      static char removeAtExit[sizeof pattern];
      std::memcpy(removeAtExit, made, sizeof pattern);
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(removeAtExit, ignored);
      });
      ::mkdir((base + "/etc").c_str(), 0755);
      ::mkdir((base + "/log").c_str(), 0755);
      std::ofstream(base + "/etc/config") << "logDir = " << base << "/log\nspoolDir = " << base << "\n";
      std::ofstream(base + "/etc/config-root") << "user = root\ngroup = root\n";
      ::setenv("TRVserverConfig", (base + "/etc/config").c_str(), 0);
      Config::instance();
      theLog().setLogDir(base + "/log");
      theLog().start(false);
      return theLog().filePath();
    }();
    return path;
  }

 private:
  // Reachable by the fake tools when they run as another account.
  TempDir temp_{"/tmp/trv-tools-", 0755};

 public:
  std::string dir = temp_.path();
};
