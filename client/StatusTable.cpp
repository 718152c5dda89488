// StatusTable: the server's status document as a table of its writers for a terminal.
#include "client/StatusTable.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/NameCodec.h"
#include "client/ProgressMeter.h"

namespace {

// Whole numbers as the document carries them; "-" when a member is missing.
std::string whole(const JsonValue& value) {
  if (value.type() != JsonValue::Type::kNumber || !std::isfinite(value.number())) return "-";
  return std::to_string(static_cast<long long>(std::clamp(value.number(), -1e15, 1e15)));
}

std::string shown(const JsonValue& value) {
  return value.type() == JsonValue::Type::kString ? NameCodec::printable(value.text()) : "-";
}

std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// Text of several lines from the server, each made printable on its own.
std::string printableLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += NameCodec::printable(std::string_view(text).substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

std::string messageText(const JsonValue& message, const std::string& server) {
  if (message.type() != JsonValue::Type::kObject || message["text"].type() != JsonValue::Type::kString) return "";
  bool error = message["error"].boolean(true);
  std::string out = std::string(error ? "server configuration error: " : "server configuration warning: ") +
                    shown(message["text"]) + "\n";
  const JsonValue& help = message["help"];
  if (help.type() == JsonValue::Type::kString && !help.text().empty()) out += "\n" + printableLines(help.text());
  const JsonValue& page = message["helpPage"];
  if (page.type() == JsonValue::Type::kString && !server.empty()) {
    out += "\nmore: " + server + NameCodec::printable(page.text()) + "\n";
  }
  return out + "\n";
}

}  // namespace

std::string StatusTable::format(const JsonValue& status, const std::string& server) {
  std::vector<std::vector<std::string>> rows = {{"WRITER", "STATE", "MEDIA", "DESCRIPTION"}};
  for (const JsonValue& w : status["writers"].items()) {
    std::string state = shown(w["state"]);
    double code = w["stateCode"].number(-1);
    if (code >= 2 && code <= 7) state += " " + whole(w["percent"]) + "%";
    if (code == 1) {
      double left = w["secondsLeft"].number(-1);
      if (left >= 0 && left < 1e9) state += ", " + ProgressMeter::formatDuration(static_cast<uint64_t>(left)) + " left";
      if (!w["holder"].isNull()) state += ", by " + shown(w["holder"]);
    }
    rows.push_back({whole(w["number"]), state, shown(w["media"]), shown(w["description"])});
  }
  std::vector<size_t> widths(4, 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out = messageText(status["message"], server);
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? padded(row[i], widths[i] + 2) : row[i];
    out += line + "\n";
  }
  if (status["writers"].items().empty()) out += "(no writers)\n";

  const JsonValue& connections = status["connections"];
  out += "\nconnections: " + whole(connections["open"]) + " of " + whole(connections["max"]) + " open\n";
  const JsonValue& store = status["store"];
  if (store.type() == JsonValue::Type::kObject) {
    out += "spool: " + whole(store["sessions"]) + " sessions, " + whole(store["usedMB"]) + " of " +
           whole(store["limitMB"]) + " MB used\n";
  } else {
    out += "spool: none (the server's configuration is in its error state)\n";
  }
  const std::vector<JsonValue>& history = status["history"].items();
  if (!history.empty()) {
    const JsonValue& h = history.front();
    std::string who = h["user"].isNull() ? std::string() : " " + shown(h["user"]);
    out += "latest written session: " + shown(h["date"]) + " " + shown(h["time"]) + who + ", " +
           whole(h["sizeKB"]) + " KB, " + shown(h["result"]) + "\n";
  }
  return out;
}
