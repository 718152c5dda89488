// NameCodec: the escapes of protocol level 4 for command arguments and listed names.
#pragma once

#include <string>
#include <string_view>

class NameCodec {
 public:
  // One argument word for a command line. Only the bytes the server would take
  // apart or refuse (NUL, control bytes, blank, "%", DEL) become "%XX"; every other
  // byte, those of 128 and above included, goes out as it is, because the server
  // turns escapes above 127 into UTF-8 or Latin-1 by its own setting, while raw
  // bytes reach the file name untouched.
  static std::string encodeArgument(std::string_view bytes);

  // A name as the server lists it ("%XX" and "%uXXXX" for character codes) back to
  // bytes; codes above 127 come out as UTF-8. Text that is no valid escape is kept.
  static std::string decodeName(std::string_view encoded);

  // Bytes made safe for one line of terminal output: control bytes and DEL are
  // shown as "%XX", so that a name with a line feed cannot pass for two entries.
  static std::string printable(std::string_view bytes);
};
