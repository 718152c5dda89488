// StatusTable: the server's status document as a table of its writers for a terminal.
#pragma once

#include <string>

#include "client/JsonValue.h"

class StatusTable {
 public:
  // One line per writer (number, state with its progress or reservation, media,
  // description) under a heading, then the connections, the spool and the newest
  // written session. A server message (its configuration error or a warning) and
  // its help come first, with the address of its help page below `server` (as
  // "http://host:port") when it has one. Missing or odd members are shown as "-";
  // the server's texts are made printable.
  static std::string format(const JsonValue& status, const std::string& server = "");
};
