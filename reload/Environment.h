// Environment: the checks that the machine can do what the configuration promises.
//
// All run inside the configuration reload, in the reloading thread. A failing check
// throws an Exception, a ConfigError when a help text (a help page below "/config/"
// of the web interface, or an HTML hint) goes with it; out-of-date copies of tools
// only raise a level-80 server message. Tools run through Process, their paths come
// from Config::getToolPath unless a check names a path item.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class Config;

class Environment {
 public:
  // Flags of checkTool.
  static constexpr int kCompareCopy = 1;  // compare the server's copy (not in simulation)
  static constexpr int kNeedRoot = 4;     // need root rights

  // The tool must exist ("The tool <tool> (<path>) does not exist", help
  // "/config/tools.html"); with kCompareCopy its copy is compared first; with
  // kNeedRoot it must be able to run as root. The copies of the drive tools need
  // both; the copy of mkisofs is only compared: set-user-id, mkisofs would read
  // any file of the machine for whoever runs it.
  static void checkTool(Config& config, const char* tool, int flags);
  // Compares the server's copy (<tool>InternalPath) with the installed tool
  // (<tool>Path); a difference or an unreadable tool raises a level-80 message.
  // Throws only when one of the two items is missing.
  static void checkCopy(Config& config, const char* tool);

  // Version probes; each keeps the version text in the configuration.
  // growisofs must be newer than 5.9.
  static void checkGrowisofsVersion(Config& config);
  static void checkMkisofsVersion(Config& config);
  static void readMpg123Version(Config& config);
  // Also rejects the 1.0rc releases, which cannot decode for the server.
  static void readOgg123Version(Config& config);
  static void readSoxVersion(Config& config);
  // Keeps the version for the About page; a cdrdao that names none is only logged.
  static void readCdrdaoVersion(Config& config);

  // The version word of one output line, empty when the line names none:
  // mpg123 --longhelp ("Version 0.59r" and "\tversion 1.31.2; ..."), sox -h
  // ("sox: Version 12.17.4" and "sox:      SoX v14.4.2"), cdrdao ("Cdrdao version
  // 1.2.4 - ...").
  static std::string mpg123Version(const std::string& line);
  static std::string soxVersion(const std::string& line);
  static std::string cdrdaoVersion(const std::string& line);

  // Sets the file value of `gracetime` to 2 when cdrecord offers the option.
  static void probeGracetime(Config& config);
  // For every writer: its raw device exists, is prepared by the root gate and is
  // then readable and writable by the server. Skipped in simulation.
  static void checkRawDevices(Config& config);

  // The accounts file, logDir and spoolDir belong to and are writable by the
  // server's user (only meaningful when it is not root).
  static void checkServerFiles(Config& config);

  // Readable and writable for uid/gid by the permission pair that applies; a
  // directory's entries too while `depth` lasts.
  static bool isAccessible(const char* path, uid_t uid, gid_t gid, int32_t depth);
  // Exists and belongs to uid, links not followed, a directory with all its entries.
  static bool isOwnedBy(const char* path, uid_t uid);
};
