// StatusFeeds: the status page's facts for programs, as JSON and as Prometheus text.
#include "web/StatusFeeds.h"

#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "BuildSettings.h"
#include "burn/History.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "proc/WriterStatus.h"
#include "reload/Connections.h"
#include "store/Store.h"
#include "web/PageTemplate.h"
#include "web/ServerMessage.h"

namespace {

// Gathers the server's current state into two documents for programs. The JSON one is built as an
// ordered tree and then passed through text(), which makes it valid UTF-8 and fit for embedding;
// the metrics are appended line by line to a string, each family's description before its samples.
// Both turn the message level into a word through configurationState, so they agree on what counts
// as an error. The values are read one after another, so those in one answer may stem from
// slightly different moments.
std::string number(int64_t n) { return std::to_string(n); }

}  // namespace

using Json = StatusFeeds::Json;

const char* StatusFeeds::configurationState(int32_t level) {
  // Levels of 0 and below are ok, 1 to 99 a warning, and 100 and above an error.
  if (level >= 100) return "error";
  return level > 0 ? "warning" : "ok";
}

std::string StatusFeeds::json(const Config& config) {
  bool showUsers = config.getActiveBoolean(ConfigKey::showUsers);
  int64_t now = std::time(nullptr);
  Json status;
  status["server"] = {{"product", "TRVserver"},
                      {"version", TRV_VERSION},
                      {"time", now},
                      {"statusPages", PageTemplate::statusPageCount()}};
  // What the pages' banner says: while it is red the server takes no jobs, and
  // this says why.
  std::string message;
  std::string help;
  int32_t level = config.message().get(&message, &help);
  // Without a message both message and help are null, so a reader can test for null instead of an
  // empty text.
  status["configuration"] = {{"state", configurationState(level)},
                             {"level", level},
                             {"message", message.empty() ? Json() : Json(message)},
                             {"help", message.empty() ? Json() : Json(PageTemplate::helpTarget(help))}};

  // An ordered_json object keeps its members in a vector, so adding another member to status may
  // move them and leave this reference dangling. All writers must be appended before the next
  // member is set.
  Json& writers = status["writers"] = Json::array();
  std::shared_ptr<const std::vector<WriterEntry>> table = config.writers().snapshot();
  int32_t count = static_cast<int32_t>(table->size());
  for (int32_t i = 0; i < count; i++) {
    const WriterEntry& writer = (*table)[i];
    const WriterStatus& entry = WriterStatus::entry(i);
    // Read once, so that the state's text, its code and the decisions below agree even if the
    // writer moves on meanwhile.
    int32_t state = entry.state.load();
    Json w = {{"number", i + 1},
              {"description", writer.description},
              {"media", writer.mediaText},
              {"state", WriterStatus::stateText(state)},
              {"stateCode", state},
              {"percent", state >= WriterStatus::kBlanking ? entry.percent.load() : 0}};
    // These members exist for a reserved writer only; for others they are absent, not null. A
    // deadline 90 seconds ahead gives 90, one that has passed gives 0.
    if (state == WriterStatus::kReserved) {
      int64_t deadline = entry.deadline.load();
      w["secondsLeft"] = deadline > now ? deadline - now : 0;
      if (showUsers) {
        WriterStatus::Holder holder = entry.holder();
        w["holder"] = holder.user + "@" + holder.host;
      }
    }
    writers.push_back(std::move(w));
  }

  std::shared_ptr<Store> store = Store::current();
  status["connections"] = {{"open", Connections::instance().count()},
                           {"max", config.getActiveInt(ConfigKey::maxOpenConnections)}};
  // Without a store the open count and the whole store member are null, so that unknown is not
  // mistaken for 0. The limit comes from the configuration and is given either way.
  status["projects"] = {{"open", store ? Json(store->openSessions()) : Json()},
                        {"max", config.getActiveInt(ConfigKey::maxOpenSessions)}};
  status["store"] = store ? Json{{"sessions", store->sessionsTotal()},
                                 {"usedMB", store->sizeKB() / 1024},
                                 {"limitMB", store->limitKB() / 1024},
                                 {"perSessionMB", config.getActiveInt(ConfigKey::maxMBytesPerSession)}}
                          : Json();

  // One copy of the counters serves all four figures, so the totals fit the counts since the
  // start. Gigabytes are rounded down after summing: 1500 MB gives 1.
  History::Counters c = History::instance().counters();
  status["statistics"] = {{"sessionsSinceStart", c.sessionsOK},
                          {"sessionsTotal", c.sessionsOKBefore + c.sessionsOK},
                          {"gbSinceStart", c.mbOK / 1024},
                          {"gbTotal", (c.mbOKBefore + c.mbOK) / 1024}};
  // As with the writers, this reference holds only until the next member is added to status.
  Json& history = status["history"] = Json::array();
  for (const History::Entry& e : History::instance().newest(config.getActiveInt(ConfigKey::historyLength))) {
    history.push_back({{"number", e.number},
                       {"date", e.date},
                       {"time", e.time},
                       {"user", showUsers && !e.user.empty() ? Json(e.user) : Json()},
                       {"sizeKB", e.sizeKB},
                       {"result", e.result}});
  }
  status["message"] = ServerMessage::json(config);
  return text(status) + "\n";
}

std::string StatusFeeds::text(const Json& document) {
  // Texts that are not UTF-8 (a drive's description, say) cannot pass as they are.
  std::string out = document.dump(2, ' ', false, Json::error_handler_t::replace);
  // "<" and DEL stand only inside strings; escaped, the document is safe to embed
  // in a page as well.
  std::string safe;
  safe.reserve(out.size());
  for (char c : out) {
    if (c == '<') {
      safe += "\\u003c";
    } else if (c == '\x7f') {
      safe += "\\u007f";
    } else {
      safe += c;
    }
  }
  return safe;
}

std::string StatusFeeds::metrics(const Config& config) {
  std::string out;
  // Must be called once per metric name, directly before its samples, since the exposition format
  // wants the lines of a family together.
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  int32_t level = config.message().level();
  family("trv_configuration_state", "gauge", "1 for the configuration's state: ok, warning or error.");
  // Writes one sample per state, of which exactly one is 1: level 40 gives ok 0, warning 1 and
  // error 0. The words must match those of configurationState, or no sample would be 1.
  for (const char* state : {"ok", "warning", "error"}) {
    out += std::string("trv_configuration_state{state=\"") + state + "\"} " +
           (std::string_view(state) == configurationState(level) ? "1" : "0") + "\n";
  }
  family("trv_configuration_message_level", "gauge", "Level of the server message: 0 none, 100 and above an error.");
  out += "trv_configuration_message_level " + number(level) + "\n";
  int32_t count = static_cast<int32_t>(config.writers().snapshot()->size());
  // One slot for each state from 0 to kReading. A state outside that range is skipped below, as it
  // would index past the array.
  int64_t byState[WriterStatus::kReading + 1] = {};
  for (int32_t i = 0; i < count; i++) {
    int32_t state = WriterStatus::entry(i).state.load();
    if (state >= 0 && state <= WriterStatus::kReading) byState[state]++;
  }
  family("trv_writers", "gauge", "Writers by what they are doing.");
  // States without writers are written as 0 too, so that their series do not come and go.
  for (int32_t s = 0; s <= WriterStatus::kReading; s++) {
    out += std::string("trv_writers{state=\"") + WriterStatus::stateText(s) + "\"} " + number(byState[s]) + "\n";
  }
  family("trv_writer_queue_length", "gauge", "Requests waiting in each writer's line.");
  std::vector<int32_t> lines = WriterQueues::lineLengths();
  for (size_t i = 0; i < lines.size(); i++) {
    // Writers are numbered from 1, as in the JSON document, so index 0 becomes writer 1.
    out += "trv_writer_queue_length{writer=\"" + number(static_cast<int64_t>(i) + 1) + "\"} " + number(lines[i]) + "\n";
  }
  family("trv_connections", "gauge", "Open writer-protocol connections.");
  out += "trv_connections " + number(Connections::instance().count()) + "\n";
  family("trv_connections_max", "gauge", "Connections allowed at once.");
  out += "trv_connections_max " + number(config.getActiveInt(ConfigKey::maxOpenConnections)) + "\n";
  std::shared_ptr<Store> store = Store::current();
  // Without a store these families are left out altogether, as a 0 would claim an empty spool.
  if (store) {
    family("trv_projects_open", "gauge", "Occupied session slots.");
    out += "trv_projects_open " + number(store->openSessions()) + "\n";
    family("trv_spool_sessions", "gauge", "Session directories in the spool directory.");
    out += "trv_spool_sessions " + number(store->sessionsTotal()) + "\n";
    family("trv_spool_bytes", "gauge", "Bytes the sessions in the spool directory hold.");
    // Widened to 64 bits before multiplying: 4194304 KB are 4294967296 bytes, more than 32 bits
    // hold.
    out += "trv_spool_bytes " + number(static_cast<int64_t>(store->sizeKB()) * 1024) + "\n";
    family("trv_spool_limit_bytes", "gauge", "Bytes the sessions may hold in all.");
    out += "trv_spool_limit_bytes " + number(static_cast<int64_t>(store->limitKB()) * 1024) + "\n";
  }
  History::Counters c = History::instance().counters();
  family("trv_discs_written_total", "counter", "Sessions written successfully, the history file's included.");
  out += "trv_discs_written_total " + number(c.sessionsOKBefore + c.sessionsOK) + "\n";
  family("trv_discs_failed_total", "counter", "Sessions that failed, the history file's included.");
  out += "trv_discs_failed_total " + number(c.sessionsFailedBefore + c.sessionsFailed) + "\n";
  family("trv_written_bytes_total", "counter", "Bytes of the sessions written successfully.");
  // Starts from the kilobyte counters, not the megabyte ones used for the JSON figures, so less is
  // lost to rounding.
  out += "trv_written_bytes_total " + number((c.kbOKBefore + c.kbOK) * 1024) + "\n";
  return out;
}
