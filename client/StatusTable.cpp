// StatusTable: the server's status document as a table of its writers for a terminal.
#include "client/StatusTable.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/NameCodec.h"
#include "client/ProgressMeter.h"
#include "lang/Exception.h"

namespace {

using Json = nlohmann::ordered_json;

// The parser numbers the outermost value 0, so 64 nested levels have depths 0 to 63 and the 65th
// is the first to be refused.
constexpr int kMaxDepth = 64;

// Thrown through the parser by its callback when the document nests too deep.
struct TooDeep {};

// The member `key` of an object; null for a missing member and for other values.
const Json& member(const Json& value, const char* key) {
  // Static, because a reference to it is returned. It also lets calls be chained: a member of a
  // missing member is null again and nothing throws.
  static const Json kNull;
  if (!value.is_object()) return kNull;
  auto found = value.find(key);
  return found == value.end() ? kNull : *found;
}

// Gives a loop something to walk over whatever the value is; the static empty array outlives the
// call, as callers keep the reference.
const Json& items(const Json& value) {
  static const Json kNone = Json::array();
  return value.is_array() ? value : kNone;
}

// The type is tested first because get<double>() throws for a value that is not a number.
double number(const Json& value, double fallback) { return value.is_number() ? value.get<double>() : fallback; }

// Whole numbers as the document carries them; "-" when a member is missing.
std::string whole(const Json& value) {
  // NAN as the fallback sends a missing member the same way as a number that is not finite: both
  // end as "-".
  double n = number(value, NAN);
  if (!std::isfinite(n)) return "-";
  // The clamp comes before the cast, since converting a double outside the range of long long is
  // undefined. The cast drops fractions, so 12.9 gives "12".
  return std::to_string(static_cast<long long>(std::clamp(n, -1e15, 1e15)));
}

// For single cells and fields: a line feed inside the text comes out as an escape, so it cannot
// break the table.
std::string shown(const Json& value) {
  return value.is_string() ? NameCodec::printable(value.get_ref<const std::string&>()) : "-";
}

// The raw text, for callers that still have to split or test it; it must go through printable
// before it is output.
std::string text(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Counts bytes, as the widths in format() do, and leaves longer text uncut.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// Text of several lines from the server, each made printable on its own.
std::string printableLines(const std::string& text) {
  std::string out;
  size_t start = 0;
  // `<=` lets the part after the last line feed through, even if it is empty: "a\nb" gives two
  // lines, and "a\n" gives "a" and an empty line. The line feeds have to be cut out first, or
  // printable would escape them.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += NameCodec::printable(std::string_view(text).substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

std::string messageText(const Json& message, const std::string& server) {
  // Without a text there is no message at all, so format() can put the result in front of the
  // table in any case.
  if (!member(message, "text").is_string()) return "";
  const Json& error = member(message, "error");
  // Only an explicit false makes it a warning; a missing or odd "error" member counts as an error.
  std::string out = std::string(!error.is_boolean() || error.get<bool>() ? "server configuration error: "
                                                                          : "server configuration warning: ") +
                    shown(member(message, "text")) + "\n";
  std::string help = text(member(message, "help"));
  if (!help.empty()) out += "\n" + printableLines(help);
  const Json& page = member(message, "helpPage");
  if (page.is_string() && !server.empty()) out += "\nmore: " + server + NameCodec::printable(text(page)) + "\n";
  return out + "\n";
}

}  // namespace

Json StatusTable::parse(std::string_view text) {
  // The parser keeps its own stack; the callback only keeps the document from
  // growing deeper than the client cares to walk.
  auto limit = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      // Throwing stops the parse at once. Returning false would only discard this value and let
      // the parser read on.
      throw TooDeep{};
    }
    return true;
  };
  // The order of the handlers matters: parse_error derives from Json::exception, so behind it the
  // byte position would be lost. TooDeep is unrelated to both and needs a handler of its own.
  try {
    return Json::parse(text.begin(), text.end(), limit);
  } catch (const Json::parse_error& e) {
    throw new Exception("invalid JSON at byte %zu", e.byte);
  } catch (const Json::exception& e) {
    // A number beyond what a double holds, say.
    throw new Exception("invalid JSON: %s", NameCodec::printable(e.what()).c_str());
  } catch (const TooDeep&) {
    throw new Exception("invalid JSON: nested deeper than %d levels", kMaxDepth);
  }
}

std::string StatusTable::format(const Json& status, const std::string& server) {
  // The heading is an ordinary first row, so it takes part in the column widths and is printed by
  // the same loop.
  std::vector<std::vector<std::string>> rows = {{"WRITER", "STATE", "MEDIA", "DESCRIPTION"}};
  const Json& writers = items(member(status, "writers"));
  for (const Json& w : writers) {
    std::string state = shown(member(w, "state"));
    double code = number(member(w, "stateCode"), -1);
    // Codes 2 to 7 carry a percentage: a percent of 42 adds " 42%" to the state. A missing code
    // reads as -1 and adds neither this nor the part for code 1.
    if (code >= 2 && code <= 7) state += " " + whole(member(w, "percent")) + "%";
    if (code == 1) {
      double left = number(member(w, "secondsLeft"), -1);
      // The bounds keep the cast to an unsigned number valid and leave out the fallback of -1; 75
      // seconds add ", 1:15 left".
      if (left >= 0 && left < 1e9) state += ", " + ProgressMeter::formatDuration(static_cast<uint64_t>(left)) + " left";
      // True for a missing holder as well as for an explicit null, as member() returns null for
      // both.
      if (!member(w, "holder").is_null()) state += ", by " + shown(member(w, "holder"));
    }
    rows.push_back({whole(member(w, "number")), state, shown(member(w, "media")), shown(member(w, "description"))});
  }
  // Four entries for the four cells of each row; a new column needs a change here too, or
  // widths[i] is read beyond its end.
  std::vector<size_t> widths(4, 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out = messageText(member(status, "message"), server);
  for (const auto& row : rows) {
    std::string line;
    // Each cell but the last is filled to the widest of its column plus two blanks; the last stays
    // unpadded, so lines do not end in blanks.
    for (size_t i = 0; i < row.size(); ++i) line += i + 1 < row.size() ? padded(row[i], widths[i] + 2) : row[i];
    out += line + "\n";
  }
  if (writers.empty()) out += "(no writers)\n";

  const Json& connections = member(status, "connections");
  // If the whole "connections" object is missing, both lookups give null and the line reads "- of
  // - open".
  out += "\nconnections: " + whole(member(connections, "open")) + " of " + whole(member(connections, "max")) +
         " open\n";
  const Json& store = member(status, "store");
  if (store.is_object()) {
    out += "spool: " + whole(member(store, "sessions")) + " sessions, " + whole(member(store, "usedMB")) + " of " +
           whole(member(store, "limitMB")) + " MB used\n";
  } else {
    out += "spool: none (the server's configuration is in its error state)\n";
  }
  const Json& history = items(member(status, "history"));
  if (!history.empty()) {
    // The first entry is taken as the latest; nothing here compares dates, so this depends on the
    // order in the document.
    const Json& h = history.front();
    // The leading blank belongs to the name, so a session without a user leaves no double blank in
    // the line.
    std::string who = member(h, "user").is_null() ? std::string() : " " + shown(member(h, "user"));
    out += "latest written session: " + shown(member(h, "date")) + " " + shown(member(h, "time")) + who + ", " +
           whole(member(h, "sizeKB")) + " KB, " + shown(member(h, "result")) + "\n";
  }
  return out;
}
