// StatusTable: the server's status document as a table of its writers for a terminal.
#pragma once

#include <string>

#include "client/JsonValue.h"

class StatusTable {
 public:
  // One line per writer (number, state with its progress or reservation, media,
  // description) under a heading, then the connections, the spool and the newest
  // written session. Missing or odd members are shown as "-"; the server's texts
  // are made printable.
  static std::string format(const JsonValue& status);
};
