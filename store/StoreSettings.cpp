// StoreSettings: reading the store's values from the active configuration.
#include "store/StoreSettings.h"

#include "config/Config.h"

// Copies the store's values out of the configuration once, but leaves tool paths to be looked up
// at each call of toolPath.
StoreSettings StoreSettings::fromConfig(const Config& config) {
  StoreSettings s;
  s.spoolDir = config.getActiveValue(ConfigKey::spoolDir).str();
  s.maxOpenSessions = config.getActiveInt(ConfigKey::maxOpenSessions);
  s.reservedMBytes = config.reservedMBytes.load();
  s.maxMBytesInSpoolDir = config.maxMBytesInSpoolDir.load();
  s.maxMBytesPerSession = config.maxMBytesPerSession.load();
  s.imageOnTheFly = config.imageOnTheFly;
  s.removeSessions = config.removeSessions;
  int32_t writers = config.writers().count.load();
  // The count is read once; the second bound keeps the index inside the table.
  for (int32_t i = 0; i < writers && i < WriterTable::kMaxWriters; ++i) {
    s.imageFiles.push_back(config.writers()[i].imageFile);
  }
  // The lambda keeps this pointer, so config must outlive the settings and their copies.
  const Config* source = &config;
  s.toolPath = [source](const char* tool) { return std::string(source->getToolPath(tool)); };
  return s;
}
