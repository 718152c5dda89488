// ToolRules: what a configured program path and a tool's argument key must be
// before the server runs them.
//
// The configuration file belongs to the server's account and the editor rewrites it,
// so whoever holds either must not be able to make the server, or a set-user-id
// tool that it starts, run a program or write a file of their choosing. A program
// path is accepted when only root can change what it names (lang/SafePath.h) and it
// lies below none of the directories that hold what clients sent, what the server
// wrote or what it serves: the spool, log, export and web directories, and homeDir
// apart from its bin/, where the server's own copies of the tools live. The
// argument keys may not add the options through which their tools name a device, a
// file to write or a program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class Config;

class ToolRules {
 public:
  // The directories the rule keeps programs out of.
  struct Places {
    std::string spoolDir, homeDir, logDir, exportDir, httpDir;
  };
  // The directories in effect.
  static Places activePlaces(const Config& config);

  // Items that name a program the server runs: every key ending in "Path".
  static bool namesProgram(const std::string& key);
  // cdrecordArgs, overburnSupportArgs (cdrecord), mkisofsArgs (mkisofs and growisofs)
  // and cdrdaoArgs.
  static bool isArgumentKey(const std::string& key);

  // The owners whose programs the server may run: root, and the account that
  // started the server when that was not root (it never had more rights to lose).
  static std::vector<uid_t> trustedOwners(const Config& config);

  // Why `value` may not stand for `key`, naming the part that breaks the rule; empty
  // when it may, and for every key that is neither a program nor an argument key. A
  // program that does not exist is accepted when only a trusted owner could create
  // it; the checks of the tools in use report it missing.
  static std::string refusal(const Config& config, const std::string& key, const std::string& value,
                             const Places& places);

  // The reload's check of every program and argument key in effect: throws a
  // ConfigError key + " " + value + " is refused: " + reason, with the editor's page
  // of the programs or of the options as its help.
  static void checkActive(const Config& config);
};
