// StatusTable: the server's status document as a table of its writers for a terminal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

class StatusTable {
 public:
  // Reads a status document. Throws Exception "invalid JSON at byte N" for text
  // that is no JSON, and for a document nested deeper than 64 levels, which no
  // server sends and which would only cost stack to print.
  static nlohmann::ordered_json parse(std::string_view text);

  // One line per writer (number, state with its progress or reservation, media,
  // description) under a heading, then the connections, the spool and the newest
  // written session. A server message (its configuration error or a warning) and
  // its help come first, with the address of its help page below `server` (as
  // "http://host:port") when it has one. Missing or odd members are shown as "-";
  // the server's texts are made printable.
  static std::string format(const nlohmann::ordered_json& status, const std::string& server = "");
};
