// Status: what the status page shows, built as ready table rows, and the About page.
#pragma once

#include <string>

class Config;

// One process-wide object. The section builders read the writer status table, the
// connection count and the spool store as snapshots without their locks, and the
// history under its own lock; every text a user or a tool chose is HTML-escaped.
// Texts for the reader are "<i18n>" keys, translated later with the page.
class Status {
 public:
  static Status& instance();

  Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // At start-up, after the first configuration load: reads the history, then
  // starts the status server when statusPortNo is not 0. Never throws.
  void start(Config& config);

  // The rows for the markers of /status.html. The configuration's exceptions leave
  // them when an item they read is missing or of the wrong type.
  std::string cdromsTable() const;
  std::string connectsTable(const Config& config) const;
  std::string sessionsTable(const Config& config) const;
  std::string statisticsTable() const;
  std::string storeTable(const Config& config) const;
  std::string writersTable(const Config& config) const;
  // A whole HTML page: the server's name and version, the translation credit, and
  // the outside tools found with their versions.
  std::string aboutPage(const Config& config) const;

  // "hh:mm:ss" from now to `deadline` (seconds since 1970), 00:00:00 once passed.
  static std::string timeLeft(int64_t deadline, int64_t now);
};
