// ReplyLine: one line the server sends, split into its line word and its text.
#include "client/ReplyLine.h"

ReplyLine ReplyLine::parse(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ReplyLine reply;
  // Without a blank, `blank` is npos, so the whole line becomes the word and the text stays empty.
  size_t blank = line.find(' ');
  reply.word = std::string(line.substr(0, blank));
  if (blank != std::string_view::npos) reply.text = std::string(line.substr(blank + 1));

  const std::string& w = reply.word;
  if (w == "OK") {
    reply.kind = Kind::kOk;
  } else if (w == "ERR") {
    reply.kind = Kind::kError;
  } else if (w == "INFO") {
    reply.kind = Kind::kInfo;
  } else if (w == "HINT") {
    reply.kind = Kind::kHint;
  } else if (!w.empty() && w.size() <= 9 && w.find_first_not_of("0123456789") == std::string::npos) {
    // Nine digits at most keep stoi within an int: 999999999 fits, while ten digits might not and
    // would make it throw. The word keeps leading zeros, the number does not.
    reply.kind = Kind::kNumbered;
    reply.number = std::stoi(w);
  }
  return reply;
}
