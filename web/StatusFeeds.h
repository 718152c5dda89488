// StatusFeeds: the status page's facts for programs, as JSON and as Prometheus text.
#pragma once

#include <cstdint>
#include <string>

class Config;

// Both read only what the status page shows, from the same sources, and leave the
// holders of writers and the users of the history out unless showUsers is on.
namespace StatusFeeds {

// The document of /status.json (its shape is described in the README).
std::string json(const Config& config);
// The text of /metrics in the Prometheus exposition format.
std::string metrics(const Config& config);

// "ok" without a server message, "warning" below level 100, "error" from it on.
const char* configurationState(int32_t level);

// `text` as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace StatusFeeds
