// JobHistory: the "sessions" and "CDinfos" lines, the status page record, the failure mail.
#include "burn/JobHistory.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "burn/BurnConnection.h"
#include "burn/History.h"
#include "burn/Mail.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

// The mutex is never freed, so a thread still writing history while static objects are destroyed
// at exit finds it intact.
std::mutex& historyLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::mutex& cdinfosLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// localtime_r fills the caller's own struct, where localtime would share one buffer between the
// job threads.
std::string formatTime(time_t t, const char* format) {
  struct tm local = {};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// Negative spans, as after a clock set back, count as zero. Hours don't wrap into days: 90061
// seconds give "25:01:01".
std::string clock(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

// Append mode creates a missing file and keeps the earlier lines; false means that the file could
// not be opened.
bool appendTo(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) return false;
  std::fputs(text.c_str(), file);
  std::fclose(file);
  return true;
}

// The mail program reads the message on its standard input; it is started without a
// shell, so no part of the text is interpreted by anything else.
void mailAdministrator(const std::string& address, const std::string& message) {
  // An address that looks like an option would be read as one.
  if (address.empty() || address[0] == '-') {
    theLog().write(Log::kError, "eMailOnError: address not usable");
    return;
  }
  try {
    int result = Mail::send("CD-Writer-Error", address, message);
    if (result != 0) theLog().write(Log::kError, String::tmp.append("mail: result = ")->append(result));
  } catch (Exception* e) {
    // Exceptions are thrown as pointers, so the handler must take ownership to free them. A failed
    // mail ends in the log and doesn't disturb the history entry.
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kError, String::tmp.append("mail: ")->append(owned->message));
  }
}

}  // namespace

namespace JobHistory {

std::string historyWord(const std::string& text, bool blanksToo) {
  std::string word = text;
  for (char& ch : word) {
    // As unsigned, bytes from 0x80 up stay above 32, so accented letters are kept and not taken
    // for control characters.
    auto u = static_cast<unsigned char>(ch);
    if (u < 32 || u == 127 || (blanksToo && ch == ' ')) ch = '_';
  }
  return word;
}

// User and status lose their blanks, so a reader can split the line at blanks. Spans of 65 and 600
// seconds appear as "00:01:05 00:10:00", followed by bytes, kind and status.
std::string sessionsLine(time_t now, const std::string& user, int64_t preparationSeconds, int64_t writerSeconds,
                         uint64_t bytes, const char* kind, const std::string& status) {
  char head[512];
  std::snprintf(head, sizeof head, "%s %-20s ", formatTime(now, "%Y%m%d %H:%M:%S").c_str(),
                historyWord(user, true).c_str());
  return std::string(head) + clock(preparationSeconds) + " " + clock(writerSeconds) + " " + std::to_string(bytes) +
         " " + kind + " " + historyWord(status, true) + "\n";
}

void writeHistory(BurnConnection& c, const char* kind, const char* status) {
  Config& config = Config::instance();
  // Held to the end of the function, mail included, so that entries of jobs ending together keep
  // one order in the files and on the status page.
  std::lock_guard<std::mutex> guard(historyLock());
  time_t now = time(nullptr);
  BurnConnection::SessionView session;
  // Without a session view the job's start stands in, which makes the preparation time zero.
  time_t opened = c.sessionView(&session) ? session.openTime : c.jobStart;
  const MediumInfo& m = c.medium;
  uint64_t bytes = 0;
  // Tested before subtracting, since a negative difference would become a huge unsigned count.
  // With 1000 current and 400 remaining blocks of 2048 bytes, 1228800 bytes are recorded, 1200 KB
  // on the status page.
  if (m.currentBlocks > m.remainingBlocks) {
    bytes = static_cast<uint64_t>(m.currentBlocks - m.remainingBlocks) * static_cast<uint64_t>(m.sectorSize);
  }
  std::string logDir = config.getActiveValue(ConfigKey::logDir).str();
  std::string user = c.requesterUser();
  std::string oneLineStatus = historyWord(status, false);
  // A writerStart of 0 means no writing time to count, not a span since the epoch.
  std::string line = sessionsLine(now, user, static_cast<int64_t>(c.jobStart - opened),
                                  c.writerStart > 0 ? static_cast<int64_t>(now - c.writerStart) : 0, bytes, kind,
                                  status);
  // When "sessions" cannot be opened, the mail, the status page record and the CDinfos line are
  // skipped as well.
  if (!appendTo(logDir + "/sessions", line)) return;
  if (strcasecmp(status, "OK") != 0 && !config.eMailOnError.empty()) {
    mailAdministrator(config.eMailOnError, formatTime(c.connectTime(), "%Y%m%d %H:%M:%S") + " " +
                                               historyWord(user, true) + " " + kind + " " + oneLineStatus + "\n");
  }
  // Caught here, so that a failing status page record doesn't keep the CDinfos line from being
  // written.
  try {
    History::instance().addSession(formatTime(now, "%Y%m%d").c_str(), formatTime(now, "%H:%M:%S").c_str(),
                                   (user + "@" + c.requesterHost()).c_str(), static_cast<int64_t>(bytes / 1024),
                                   oneLineStatus.c_str());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kError, String::tmp.append("writeHistory: ")->append(owned->message));
  }
  // Taken while historyLock is held; code that needs both must keep this order or risk a deadlock.
  std::lock_guard<std::mutex> cdinfos(cdinfosLock());
  appendTo(logDir + "/CDinfos", m.historyFields() + " " + historyWord(status, true) + "\n");
}

void clearImageFile(BurnConnection& c, bool failed) {
  Config& config = Config::instance();
  // The kNoDrive test must come before writerIndex is used to index the writers below.
  if (config.imageOnTheFly || c.writerIndex == BurnConnection::kNoDrive) return;
  if (!config.removeSessions && !failed) return;
  const std::string& image = config.writers()[c.writerIndex].imageFile;
  // Truncating keeps the file with its owner and mode. A missing image has no room to give back
  // and counts as done.
  if (::truncate(image.c_str(), 0) == 0 || errno == ENOENT) return;
  // Removing a file needs rights on its directory, not on the file, so this can succeed where
  // truncating was refused.
  if (::unlink(image.c_str()) != 0 && errno != ENOENT) {
    theLog().write(Log::kRequest, String::tmp.append("clearImageFile: cannot truncate ")->append(image));
  }
}

}  // namespace JobHistory
