// History: the last written sessions shown on the status page, and the success counters.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Burn jobs add one row per finished copy or failure; web threads read the rows and
// counters at any time. One lock guards the ring and the counters.
class History {
 public:
  static constexpr int32_t kRows = 100;

  // One written session as the status page and /status.json show it.
  struct Entry {
    int64_t number = 0;  // 1 for the first session added since the start
    std::string date;    // as passed, normally YYYYMMDD
    std::string time;    // HH:MM:SS
    std::string user;    // empty when users were not shown at the time of adding
    int64_t sizeKB = 0;
    std::string result;  // "OK" or an error text
    std::string row;     // the ready table row (without <tr>), every text HTML-escaped, the
                         // result an <i18n> key for the pages' languages
  };

  struct Counters {
    int64_t sessionsOK = 0;        // successes added since readHistory
    int64_t mbOK = 0;              // their megabytes
    int64_t sessionsOKBefore = 0;  // successes found in the history file
    int64_t mbOKBefore = 0;
    // The same for failures, and the exact kilobytes of the successes.
    int64_t sessionsFailed = 0;
    int64_t sessionsFailedBefore = 0;
    int64_t kbOK = 0;
    int64_t kbOKBefore = 0;
  };

  // The process-wide history; never destroyed, since detached burn threads may add
  // to it while the process exits.
  static History& instance();

  History() = default;
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Adds one row; the 101st row drops the oldest. `user` is the user name joined to
  // the peer host by "@" (burn jobs) or the name alone (the history file); it appears
  // only when the active showUsers of the process-wide configuration is on. A result
  // that begins with "OK" counts as a success. All texts are copied; none is owned.
  // Throws the configuration's exception when showUsers cannot be read.
  void addSession(const char* date, const char* time, const char* user, int64_t sizeKB, const char* result);
  // The same with the showUsers decision given.
  void addSession(const char* date, const char* time, const char* user, int64_t sizeKB, const char* result,
                  bool showUser);

  // Loads the rows and counters from logDir + "/sessions" of the process-wide
  // configuration; called once at start-up, before any burn job runs. A missing
  // file leaves the history empty.
  void readHistory();
  // The same from `path`. Afterwards the success counters of the file are the
  // "before" counters and the others start at 0.
  void readHistory(const std::string& path, bool showUsers);

  // Up to `max` entries, newest first.
  std::vector<Entry> newest(int32_t max) const;
  Counters counters() const;
  int32_t count() const;

 private:
  mutable std::mutex lock_;  // guards everything below
  Entry ring_[kRows];
  int32_t count_ = 0;
  int32_t start_ = 0;  // ring index of the oldest entry
  int64_t rowNumber_ = 0;
  Counters counters_;
};
