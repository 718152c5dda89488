// PasswordSource: where a password comes from, never the command line, which every
// user of the machine can read in the process list.
#pragma once

#include <string>

class PasswordSource {
 public:
  // `file` (when not empty; "-" is standard input) gives its first line; else the
  // environment variable `envName` when it is set; else the terminal is asked with
  // `prompt`, without echo. Throws Exception when none of these gives a password.
  static std::string obtain(const std::string& file, const char* envName, const char* prompt);

  // Asks twice on the terminal and insists on the same answer.
  static std::string obtainNew(const std::string& file, const char* envName);

  // The first line of `path`, without its line end.
  static std::string readFirstLine(const std::string& path);
  // The same of a file that only its owner, the user, may read or change: a
  // password file named by the configuration. Throws Exception for any other.
  static std::string readPrivateFirstLine(const std::string& path);

 private:
  // Throws when no terminal can be opened.
  static std::string prompt(const char* text);
};
