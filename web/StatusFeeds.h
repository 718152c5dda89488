// StatusFeeds: the status page's facts for programs, as JSON and as Prometheus text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

class Config;

// Both read only what the status page shows, from the same sources, and leave the
// holders of writers and the users of the history out unless showUsers is on.
namespace StatusFeeds {

// Members keep the order they are set in, as readers of the text expect them.
using Json = nlohmann::ordered_json;

// The document of /status.json (its shape is described in the README).
std::string json(const Config& config);
// The text of /metrics in the Prometheus exposition format.
std::string metrics(const Config& config);

// "ok" without a server message, "warning" below level 100, "error" from it on.
const char* configurationState(int32_t level);

// `document` as the feeds write JSON: indented by two, UTF-8 throughout, with "<"
// escaped so that it may stand inside a page.
std::string text(const Json& document);

}  // namespace StatusFeeds
