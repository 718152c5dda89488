// Config::reload: the sequence that rereads the configuration, checks the
// environment and detects the drives.
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "config/Config.h"
#include "config/ConfigError.h"
#include "config/ReloadTools.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

void requireDirectory(const char* what, const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) throw new Exception("%s %s does not exist", what, dir.c_str());
}

}  // namespace

// Runs three stages, each with its own handler, so a failure in the diagnostics or in reading the
// file is logged and the next stage still runs. Only a failure of reloadSteps() is turned into the
// error state here.
void Config::reload() {
  Log& log = theLog();
  log.write(1, "Config::reload() started");
  {
    std::lock_guard<std::mutex> guard(lock);
    if (messageLevel_ > 99 || message.find("pending") != std::string::npos) {
      message.clear();
      messageHelp.clear();
      messageLevel_ = 0;
    }
  }
  try {
    if (checkEnvironment) runDiagnostics(*this);
  } catch (Exception* e) {
    // Exceptions are thrown as pointers made with new, so the handler has to delete them; the
    // unique_ptr does it on every way out of the block.
    std::unique_ptr<Exception> owned(e);
    log.write(2, String::tmp.append(owned->text()));
  }
  try {
    readConfig();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(2, String::tmp.append(owned->text()));
  }
  try {
    reloadSteps();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(1, String::tmp.append("reload(): ")->append(owned->text()));
    // Only a ConfigError carries a help text; with any other Exception the cast gives null and the
    // help becomes empty.
    auto* withHelp = dynamic_cast<ConfigError*>(owned.get());
    std::lock_guard<std::mutex> guard(lock);
    // An error above 99 that was recorded since the start of this reload stays, and the later one
    // reaches only the log.
    if (messageLevel_ <= 99) {
      message = owned->text();
      messageHelp = withHelp != nullptr ? withHelp->help.str() : std::string();
      messageLevel_ = 100;
    }
  } catch (const std::exception& e) {
    log.write(1, String::tmp.append("reload(): ")->append(e.what()));
    std::lock_guard<std::mutex> guard(lock);
    if (messageLevel_ <= 99) {
      message = e.what();
      messageHelp.clear();
      messageLevel_ = 100;
    }
  }
}

void Config::reloadSteps() {
  Log& log = theLog();
  for (ConfigItem* item : items()) {
    TmpString value(item->activeValue().toString());
    log.write(5, String::tmp.append("<")->append(item->name)->append("> <")->append(value.get())->append(">"));
  }

  // The effective ids decide, since they are what the process's file accesses are checked against.
  if (static_cast<int32_t>(::geteuid()) != uid || static_cast<int32_t>(::getegid()) != gid) {
    throw new ConfigError("Cannot set user \"" + user + "\" and group \"" + group + "\"",
                          "Restart TRVserver as root by [/etc/init.d/TRVserver restart]");
  }
  if (checkHomeDir) requireDirectory("homeDir", homeDir);
  requireDirectory("logDir", getActiveValue("logDir").str());
  requireDirectory("spoolDir", getActiveValue("spoolDir").str());

  if (checkEnvironment) checkTools(*this);
  activateAll();
  if (checkEnvironment) {
    if (uid != 0) checkServerFiles(*this);
    detectDrives(*this);
    if (getActiveBoolean("audioCDSupport")) checkDecoderVersions(*this);
  }

  activateAll();
  // Reached only when no step threw. The list is fetched again rather than kept from the first
  // loop, because items() is a snapshot and would lack items added in between.
  for (ConfigItem* item : items()) {
    copyFileToEditor(*item);
    item->setEditorMessage("");
  }
}
