// StoreSettings: the configuration values the spool store is built from.
//
// The store is rebuilt after every configuration load, so it keeps its own copy of
// the values instead of looking them up at each upload chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Config;

struct StoreSettings {
  std::string spoolDir;
  int32_t maxOpenSessions = 3;
  int32_t reservedMBytes = 10;
  int32_t maxMBytesInSpoolDir = 4000;
  int32_t maxMBytesPerSession = 800;
  bool imageOnTheFly = true;
  bool removeSessions = false;
  // The image file of each writer, in writer-table order.
  std::vector<std::string> imageFiles;
  // The path of an audio decoder ("sox", "mpg123", "ogg123"); throws the lookup's
  // Exception when the tool has no path item. Asked each time a track starts.
  std::function<std::string(const char* tool)> toolPath;

  // The active values of `config`; throws the lookup errors of the items read.
  static StoreSettings fromConfig(const Config& config);
};
