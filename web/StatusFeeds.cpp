// StatusFeeds: the status page's facts for programs, as JSON and as Prometheus text.
#include "web/StatusFeeds.h"

#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "burn/History.h"
#include "burn/WriterQueues.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "server/Server.h"
#include "store/Store.h"
#include "web/PageTemplate.h"
#include "web/ServerMessage.h"

namespace {

std::string number(int64_t n) { return std::to_string(n); }

}  // namespace

std::string StatusFeeds::jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else if (c == '<') {
          // Safe to embed in a page as well.
          out += "\\u003c";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

const char* StatusFeeds::configurationState(int32_t level) {
  if (level >= 100) return "error";
  return level > 0 ? "warning" : "ok";
}

std::string StatusFeeds::json(const Config& config) {
  bool showUsers = config.getActiveBoolean("showUsers");
  int64_t now = std::time(nullptr);
  std::string out = "{\n  \"server\": {\"product\": \"TRVserver\", \"version\": \"2.6.4c\", \"time\": " + number(now) +
                    ", \"statusPages\": " + number(PageTemplate::statusPageCount()) + "},\n";
  // What the pages' banner says: while it is red the server takes no jobs, and
  // this says why.
  std::string message;
  std::string help;
  int32_t level = config.getMessage(&message, &help);
  out += "  \"configuration\": {\"state\": \"" + std::string(configurationState(level)) +
         "\", \"level\": " + number(level) + ", \"message\": " + (message.empty() ? "null" : jsonString(message)) +
         ", \"help\": " + (message.empty() ? "null" : jsonString(PageTemplate::helpTarget(help))) + "},\n";
  out += "  \"writers\": [";
  std::shared_ptr<const std::vector<WriterEntry>> writers = config.writerSnapshot();
  int32_t count = static_cast<int32_t>(writers->size());
  for (int32_t i = 0; i < count; i++) {
    const WriterEntry& writer = (*writers)[i];
    const WriterStatus& status = WriterStatus::entry(i);
    int32_t state = status.state.load();
    out += std::string(i > 0 ? "," : "") + "\n    {\"number\": " + number(i + 1) +
           ", \"description\": " + jsonString(writer.description) + ", \"media\": " + jsonString(writer.mediaText) +
           ", \"state\": " + jsonString(WriterStatus::stateText(state)) + ", \"stateCode\": " + number(state) +
           ", \"percent\": " + number(state >= WriterStatus::kBlanking ? status.percent.load() : 0);
    if (state == WriterStatus::kReserved) {
      int64_t deadline = status.deadline.load();
      out += ", \"secondsLeft\": " + number(deadline > now ? deadline - now : 0);
      if (showUsers) {
        WriterStatus::Holder holder = status.holder();
        out += ", \"holder\": " + jsonString(holder.user + "@" + holder.host);
      }
    }
    out += "}";
  }
  out += count > 0 ? "\n  ],\n" : "],\n";

  std::shared_ptr<Store> store = Store::current();
  out += "  \"connections\": {\"open\": " + number(Server::connectionCount()) +
         ", \"max\": " + number(config.getActiveInt("maxOpenConnections")) + "},\n";
  out += "  \"projects\": {\"open\": " + (store ? number(store->openSessions()) : "null") +
         ", \"max\": " + number(config.getActiveInt("maxOpenSessions")) + "},\n";
  out += "  \"store\": ";
  if (store) {
    out += "{\"sessions\": " + number(store->sessionsTotal()) + ", \"usedMB\": " + number(store->sizeKB() / 1024) +
           ", \"limitMB\": " + number(store->limitKB() / 1024) +
           ", \"perSessionMB\": " + number(config.getActiveInt("maxMBytesPerSession")) + "},\n";
  } else {
    out += "null,\n";
  }

  History::Counters c = History::instance().counters();
  out += "  \"statistics\": {\"sessionsSinceStart\": " + number(c.sessionsOK) +
         ", \"sessionsTotal\": " + number(c.sessionsOKBefore + c.sessionsOK) + ", \"gbSinceStart\": " +
         number(c.mbOK / 1024) + ", \"gbTotal\": " + number((c.mbOKBefore + c.mbOK) / 1024) + "},\n";
  out += "  \"history\": [";
  std::vector<History::Entry> rows = History::instance().newest(config.getActiveInt("historyLength"));
  for (size_t i = 0; i < rows.size(); i++) {
    const History::Entry& e = rows[i];
    out += std::string(i > 0 ? "," : "") + "\n    {\"number\": " + number(e.number) + ", \"date\": " +
           jsonString(e.date) + ", \"time\": " + jsonString(e.time) + ", \"user\": " +
           (showUsers && !e.user.empty() ? jsonString(e.user) : "null") + ", \"sizeKB\": " + number(e.sizeKB) +
           ", \"result\": " + jsonString(e.result) + "}";
  }
  out += rows.empty() ? "],\n" : "\n  ],\n";
  out += "  \"message\": " + ServerMessage::json(config) + "\n}\n";
  return out;
}

std::string StatusFeeds::metrics(const Config& config) {
  std::string out;
  auto family = [&](const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  int32_t level = config.messageLevel();
  family("trv_configuration_state", "gauge", "1 for the configuration's state: ok, warning or error.");
  for (const char* state : {"ok", "warning", "error"}) {
    out += std::string("trv_configuration_state{state=\"") + state + "\"} " +
           (std::string_view(state) == configurationState(level) ? "1" : "0") + "\n";
  }
  family("trv_configuration_message_level", "gauge", "Level of the server message: 0 none, 100 and above an error.");
  out += "trv_configuration_message_level " + number(level) + "\n";
  int32_t count = static_cast<int32_t>(config.writerSnapshot()->size());
  int64_t byState[WriterStatus::kReading + 1] = {};
  for (int32_t i = 0; i < count; i++) {
    int32_t state = WriterStatus::entry(i).state.load();
    if (state >= 0 && state <= WriterStatus::kReading) byState[state]++;
  }
  family("trv_writers", "gauge", "Writers by what they are doing.");
  for (int32_t s = 0; s <= WriterStatus::kReading; s++) {
    out += std::string("trv_writers{state=\"") + WriterStatus::stateText(s) + "\"} " + number(byState[s]) + "\n";
  }
  family("trv_writer_queue_length", "gauge", "Requests waiting in each writer's line.");
  std::vector<int32_t> lines = WriterQueues::lineLengths();
  for (size_t i = 0; i < lines.size(); i++) {
    out += "trv_writer_queue_length{writer=\"" + number(static_cast<int64_t>(i) + 1) + "\"} " + number(lines[i]) + "\n";
  }
  family("trv_connections", "gauge", "Open writer-protocol connections.");
  out += "trv_connections " + number(Server::connectionCount()) + "\n";
  family("trv_connections_max", "gauge", "Connections allowed at once.");
  out += "trv_connections_max " + number(config.getActiveInt("maxOpenConnections")) + "\n";
  std::shared_ptr<Store> store = Store::current();
  if (store) {
    family("trv_projects_open", "gauge", "Occupied session slots.");
    out += "trv_projects_open " + number(store->openSessions()) + "\n";
    family("trv_spool_sessions", "gauge", "Session directories in the spool directory.");
    out += "trv_spool_sessions " + number(store->sessionsTotal()) + "\n";
    family("trv_spool_bytes", "gauge", "Bytes the sessions in the spool directory hold.");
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
  out += "trv_written_bytes_total " + number((c.kbOKBefore + c.kbOK) * 1024) + "\n";
  return out;
}
