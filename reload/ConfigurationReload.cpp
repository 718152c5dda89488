// reloadConfiguration: files, tools, account and directories, drives, in their order.
#include "reload/ConfigurationReload.h"

#include <exception>
#include <memory>

#include "config/Config.h"
#include "config/ConfigError.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "reload/Environment.h"
#include "reload/ReloadTools.h"

namespace {

// Everything after reading the files; the first failing step ends the sequence.
void checkAndDetect(Config& config) {
  config.file().checkAccountAndDirectories();
  if (config.checkEnvironment) checkTools(config);
  config.activateAll();
  if (config.checkEnvironment) {
    if (config.uid != 0) checkServerFiles(config);
    detectDrives(config);
    if (config.getActiveBoolean(ConfigKey::cdrdao)) Environment::readCdrdaoVersion(config);
    if (config.getActiveBoolean(ConfigKey::audioCDSupport)) checkDecoderVersions(config);
  }
  // The checks may have changed file values: they take effect now.
  config.file().finishReload();
}

}  // namespace

void reloadConfiguration(Config& config) {
  Log& log = theLog();
  // Opens the reload that finishReload() closes at the end of checkAndDetect, which is reached
  // only when no step there threw.
  config.file().beginReload();
  try {
    if (config.checkEnvironment) runDiagnostics(config);
  } catch (Exception* e) {
    // Exceptions are thrown as pointers, so the handler owns the object and frees it after its
    // text has been logged.
    std::unique_ptr<Exception> owned(e);
    log.write(Log::kState, String::tmp.append(owned->text()));
  }
  try {
    // A failed read is logged and does not end the reload: checkAndDetect still runs, and only a
    // failure there leads to the error state.
    config.file().read();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(Log::kState, String::tmp.append(owned->text()));
  }
  try {
    checkAndDetect(config);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    log.write(Log::kError, String::tmp.append("reload(): ")->append(owned->text()));
    // Only a ConfigError carries a help text; a plain Exception enters the error state with an
    // empty one.
    auto* withHelp = dynamic_cast<ConfigError*>(owned.get());
    config.message().enterErrorState(owned->text(), withHelp != nullptr ? withHelp->help.str() : std::string());
  } catch (const std::exception& e) {
    // Standard library errors do not derive from the pointer type caught above, so they need a
    // handler of their own.
    log.write(Log::kError, String::tmp.append("reload(): ")->append(e.what()));
    config.message().enterErrorState(e.what(), "");
  }
}
