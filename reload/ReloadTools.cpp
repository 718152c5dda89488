// ReloadTools: the reload steps that run outside tools: diagnostics, tool checks, drives.
#include "reload/ReloadTools.h"

#include <initializer_list>

#include "burn/WriterDetection.h"
#include "config/Config.h"
#include "config/ToolRules.h"
#include "lang/Log.h"
#include "proc/Process.h"
#include "reload/Environment.h"

namespace {

// The output goes to the log at level 5 as the process reads it; nothing else.
void trace(const char* program, std::initializer_list<const char*> args) {
  Process p(program);
  for (const char* a : args) p.addArg("%s", a);
  p.start(nullptr, false);
  p.closeStdin();
  while (p.readLine(60) != nullptr) {
  }
  p.getResult();
}

}  // namespace

void runDiagnostics(Config& config) {
  trace("/bin/uname", {"-a"});
  trace("/bin/rpm", {"-q", "Vellumcast"});
  // The server's own copies, whatever simulation says. These are the values of the
  // load before, which may have failed on them: a copy the program rule refuses is
  // not run.
  ToolRules::Places places = ToolRules::activePlaces(config);
  for (ConfigKey key : {ConfigKey::cdrecordInternalPath, ConfigKey::mkisofsInternalPath}) {
    std::string path = config.getActiveValue(key).str();
    std::string refused = ToolRules::refusal(config, key.name(), path, places);
    if (refused.empty()) {
      trace(path.c_str(), {"-version"});
    } else {
      theLog().writef(Log::kState, "%s %s not run: %s", key.name(), path.c_str(), refused.c_str());
    }
  }
}

void checkTools(Config& config) {
  // Before any tool of this load runs.
  ToolRules::checkActive(config);
  const int copy = Environment::kCompareCopy | Environment::kNeedRoot | 2;
  if (config.getActiveBoolean(ConfigKey::cdrdao)) Environment::checkTool(config, "cdrdao", copy);
  Environment::checkTool(config, "cdrecord", copy);
  if (config.getActiveBoolean(ConfigKey::DVDSupport)) {
    Environment::checkTool(config, "dvd+rw-format", 2);
    Environment::checkTool(config, "dvd+rw-mediainfo", 0);
    Environment::checkTool(config, "growisofs", 2);
    Environment::checkGrowisofsVersion(config);
  }
  // growisofs runs this copy too, so it is compared in simulation as well.
  if (config.getActiveBoolean(ConfigKey::simulation)) Environment::checkCopy(config, "mkisofs");
  Environment::checkTool(config, "mkisofs", Environment::kCompareCopy);
  if (config.getActiveBoolean(ConfigKey::audioCDSupport)) {
    if (config.getActiveBoolean(ConfigKey::MP3decoding)) Environment::checkTool(config, "mpg123", 0);
    if (config.getActiveBoolean(ConfigKey::oggDecoding)) Environment::checkTool(config, "ogg123", 0);
    Environment::checkTool(config, "sox", 0);
  }
  // Installed without rights: the server's account raises mkisofs itself, within
  // its real-time limit, and the tool is only the fallback.
  Environment::checkTool(config, "setScheduler", 0);
  if (config.getActiveBoolean(ConfigKey::verify)) Environment::checkTool(config, "verify", Environment::kNeedRoot | 2);
}

void checkServerFiles(Config& config) { Environment::checkServerFiles(config); }

void detectDrives(Config& config) {
  Environment::checkMkisofsVersion(config);
  WriterDetection::checkCdrecordVersion(config);
  Environment::probeGracetime(config);
  WriterDetection::detectWriters(config);
  const int32_t count = config.writers().count.load();
  for (int32_t i = 0; i < count; ++i) WriterDetection::inquireWriter(config, i);
  Environment::checkRawDevices(config);
}

void checkDecoderVersions(Config& config) {
  if (config.getActiveBoolean(ConfigKey::MP3decoding)) Environment::readMpg123Version(config);
  if (config.getActiveBoolean(ConfigKey::oggDecoding)) Environment::readOgg123Version(config);
  Environment::readSoxVersion(config);
}
