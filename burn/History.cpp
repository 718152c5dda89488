// History: the last written sessions shown on the status page, and the success counters.
#include "burn/History.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/HtmlText.h"

namespace {

// Keeps the latest written sessions in a ring and counts successes and failures. addSession builds
// a finished table row, then stores it and updates the counters under the lock. readHistory feeds
// the lines of a session file through the same method and afterwards moves the totals to the
// "before" counters, so it has to run before jobs add sessions of their own. Readers get copies,
// which stay valid while the ring moves on.
constexpr const char* kCellStart = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
constexpr const char* kCellEnd = "</td>";
constexpr const char* kCellColour = "\"<i18n>colorTableCellBackground</i18n>\"";
constexpr size_t kMaxWord = 79;

// The content is inserted as it stands, so callers escape foreign text first.
std::string cell(const std::string& content) { return kCellStart + content + kCellEnd; }

// Words of a history line split at blanks and tabs, with where each starts.
struct Word {
  size_t start;
  std::string text;
};

std::vector<Word> splitWords(const std::string& line, size_t max) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size() && words.size() < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    // Trailing blanks end the scan here, so they do not produce an empty word.
    if (i == line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') i++;
    words.push_back({start, line.substr(start, i - start)});
  }
  return words;
}

// A decimal number of bytes that fits in 64 bits, nothing else.
bool parseBytes(const std::string& text, int64_t* value) {
  // strtoull accepts a sign and would turn "-1" into a huge positive number instead of failing.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v > static_cast<unsigned long long>(INT64_MAX)) return false;
  *value = static_cast<int64_t>(v);
  return true;
}

}  // namespace

History& History::instance() {
  static History* history = new History;
  return *history;
}

void History::addSession(const char* date, const char* time, const char* user, int64_t sizeKB, const char* result) {
  addSession(date, time, user, sizeKB, result, Config::instance().getActiveBoolean(ConfigKey::showUsers));
}

void History::addSession(const char* date, const char* time, const char* user, int64_t sizeKB, const char* result,
                         bool showUser) {
  Entry e;
  e.date = date != nullptr ? date : "";
  e.time = time != nullptr ? time : "";
  if (showUser && user != nullptr) e.user = user;
  e.sizeKB = sizeKB;
  e.result = result != nullptr ? result : "";
  // A text such as "not OK" is a failure, whatever it mentions.
  bool success = e.result.starts_with("OK");

  // The division drops the fraction: 1024 is shown as "1024 KB", 1025 and 1536 both as "1 MB".
  std::string size = sizeKB > 1024 ? std::to_string(sizeKB / 1024) + " MB" : std::to_string(sizeKB) + " KB";
  std::string shownUser = showUser ? HtmlText::escape(e.user) : "<i18n>anonymous</i18n>";

  std::lock_guard<std::mutex> guard(lock_);
  if (success) {
    counters_.sessionsOK += 1;
    // Megabytes are cut per session: two sessions of 1536 KB add 2 to mbOK but 3072 to kbOK.
    counters_.mbOK += sizeKB / 1024;
    counters_.kbOK += sizeKB;
  } else {
    counters_.sessionsFailed += 1;
  }
  // Numbered under the lock, so that the numbers follow the order of the ring.
  e.number = ++rowNumber_;
  e.row = cell(std::to_string(e.number)) + cell(HtmlText::escape(e.date)) + cell(HtmlText::escape(e.time)) +
          "<td align=\"center\" bgcolor=" + kCellColour + ">" + shownUser + kCellEnd +
          "<td align=\"right\" bgcolor=" + kCellColour + " nowrap=\"nowrap\">" + size + kCellEnd +
          cell("<i18n>" + HtmlText::escape(e.result) + "</i18n>");
  // In a full ring this slot is the oldest entry: with start_ 5 and count_ 100 it is 105 % 100 =
  // 5. start_ then moves to 6.
  ring_[(start_ + count_) % kRows] = std::move(e);
  if (count_ < kRows) {
    count_ += 1;
  } else {
    start_ = (start_ + 1) % kRows;
  }
}

void History::readHistory() {
  Config& config = Config::instance();
  readHistory(config.getActiveValue(ConfigKey::logDir).str() + "/sessions",
              config.getActiveBoolean(ConfigKey::showUsers));
}

void History::readHistory(const std::string& path, bool showUsers) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file != nullptr) {
    std::unique_ptr<FILE, int (*)(FILE*)> owned(file, std::fclose);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
      std::string line(buffer);
      bool whole = !line.empty() && line.back() == '\n';
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // The rest of an overlong line is no line of its own.
      if (!whole) {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
        }
      }
      std::vector<Word> words = splitWords(line, 8);
      int64_t bytes = 0;
      // The sixth word must be the size in bytes; a line without it is skipped and not counted.
      if (words.size() < 6 || !parseBytes(words[5].text, &bytes)) continue;
      // The eighth word and all that follows form the result. Without it the result is empty,
      // which addSession counts as a failure.
      std::string result = words.size() >= 8 ? line.substr(words[7].start) : "";
      for (char& c : result) {
        if (c == '_') c = ' ';
      }
      auto cut = [](const std::string& w) { return w.substr(0, kMaxWord); };
      // 734003200 bytes become 716800 KB, shown as "700 MB". The cut strings are temporaries that
      // live until the call returns, which suffices as addSession copies them.
      addSession(cut(words[0].text).c_str(), cut(words[1].text).c_str(), cut(words[2].text).c_str(), bytes / 1024,
                 result.c_str(), showUsers);
    }
  }
  // Taken only after the loop, because addSession locks the same mutex, which is not recursive.
  std::lock_guard<std::mutex> guard(lock_);
  // The totals are assigned, not added, so another call would replace the earlier "before"
  // figures. Rows and row numbers are kept, and new sessions continue the numbering.
  counters_.sessionsOKBefore = counters_.sessionsOK;
  counters_.mbOKBefore = counters_.mbOK;
  counters_.sessionsOK = 0;
  counters_.mbOK = 0;
  counters_.sessionsFailedBefore = counters_.sessionsFailed;
  counters_.sessionsFailed = 0;
  counters_.kbOKBefore = counters_.kbOK;
  counters_.kbOK = 0;
}

std::vector<History::Entry> History::newest(int32_t max) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Entry> out;
  // Walks back from the latest entry; a `max` of zero or less gives an empty list.
  for (int32_t i = count_ - 1; i >= 0 && static_cast<int32_t>(out.size()) < max; i--) {
    out.push_back(ring_[(start_ + i) % kRows]);
  }
  return out;
}

History::Counters History::counters() const {
  std::lock_guard<std::mutex> guard(lock_);
  return counters_;
}

int32_t History::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}
