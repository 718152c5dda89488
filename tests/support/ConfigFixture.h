// ConfigFixture: a throw-away configuration directory and Config objects over it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/Config.h"
#include "config/SystemUsers.h"
#include "lang/Exception.h"
#include "support/FileContents.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

class ConfigFixture : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string read(const std::string& name) const { return fileContents(dir + "/" + name); }
  bool exists(const std::string& name) const {
    struct stat st;
    return ::stat((dir + "/" + name).c_str(), &st) == 0;
  }

  // A Config over `mainText`, with a root companion when `rootText` is given.
  std::unique_ptr<Config> load(const std::string& mainText, const char* rootText = nullptr) {
    write("config", mainText);
    if (rootText != nullptr) write("config-root", rootText);
    return std::make_unique<Config>(configFile);
  }

  // The message of a bad line `text` ("key=value") in line `line` of `file`.
  std::string errorIn(const std::string& file, int line, const std::string& text, const std::string& error) {
    return "Error in " + dir + "/" + file + ": line " + std::to_string(line) + ": \"" + text + "\": " + error;
  }

  // A configuration whose directories exist and whose user and group are the
  // account running the tests, so that the reload finds nothing to refuse.
  std::unique_ptr<Config> configured(const std::string& extra = "") {
    for (const char* sub : {"/home", "/log", "/spool"}) ::mkdir((dir + sub).c_str(), 0700);
    std::string user = SystemUsers::getUserName(static_cast<int32_t>(::geteuid()));
    std::string group = SystemUsers::getGroupName(static_cast<int32_t>(::getegid()));
    auto config = load("homeDir " + dir + "/home\nlogDir " + dir + "/log\nspoolDir " + dir + "/spool\n" + extra,
                       ("user " + user + "\ngroup " + group + "\n").c_str());
    config->checkEnvironment = false;
    return config;
  }

  static std::string message(const Config& config) {
    std::string text;
    config.message().get(&text, nullptr);
    return text;
  }

  TempDir temp_{"/tmp/trv-config-"};
  std::string dir = temp_.path();
  std::string configFile = dir + "/config";
};

// True for exactly eight capital letters, the form of a generated password.
inline bool isEightCapitals(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// `text` with every `from` replaced by `to`.
inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}
