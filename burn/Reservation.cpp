// Reservation: the writer lines, the reservation wait and the writer status lines.
#include "burn/Reservation.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "burn/JobTimes.h"
#include "burn/MediumInspection.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/ThreadId.h"
#include "proc/Shutdown.h"
#include "proc/WriterStatus.h"

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since it would match at every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Hours are not wrapped into days: 3725 seconds give "01:02:05" and 90000 give "25:00:00".
std::string clockText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

int64_t reservationSeconds() {
  const JobTimes& times = JobTimes::get();
  // A negative value in JobTimes means none was set there, and the configured minutes apply. Zero
  // is a valid setting.
  if (times.reservationSeconds >= 0) return times.reservationSeconds;
  return static_cast<int64_t>(Config::instance().waitForCD) * 60;
}

// Waits up to `seconds` while hearing the client; non-zero when it cancelled. A
// server that stops waits for nobody.
int pause(BurnConnection& c, int32_t seconds) {
  if (Shutdown::stopping()) throw new Exception("%s", Shutdown::kText);
  // An offline job no longer listens to its client, so it just sleeps and cannot be cancelled from
  // here.
  if (c.offline) {
    ::sleep(static_cast<unsigned>(seconds));
    return 0;
  }
  return c.filterCancel(c.inputReadable(seconds));
}

// The disc in the drive is blank; a written one is ejected.
bool takesBlankOnly(BurnConnection& c) {
  try {
    c.readTOC();
  } catch (Exception* e) {
    // A disc whose table of contents cannot be read counts as written: it is ejected.
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kVerbose, String::tmp.append("readTOC: ")->append(owned->message));
  }
  if (c.medium.blankState == 1) return true;
  theLog().write(Log::kDetail, "not empty -> eject");
  c.sendLine("HINT", "%s", "not empty -> eject");
  MediumInspection::eject(c);
  return false;
}

}  // namespace

namespace Reservation {

int32_t writerKey(const BurnConnection& c) { return c.requestNumber(); }

// The sign tells the two lines apart, and the added one keeps request 0 from having the same key
// twice: its writer key is 0 and its reader key -1. Request 7 has 7 and -8.
int32_t readerKey(const BurnConnection& c) { return -(c.requestNumber() + 1); }

int32_t acquireWriter(BurnConnection& c, int32_t key) {
  WriterQueues* queues = WriterQueues::instance();
  const char* kind = key >= 0 ? "writer" : "reader";
  if (queues == nullptr || c.waitForService(*queues, 0, key) != 0) {
    throw new Exception("waiting for %s cancelled", kind);
  }
  int32_t index = queues->claim(key);
  // The index is checked before it selects a status entry, and no drive has been recorded in the
  // connection yet when this throws.
  if (index < 0 || index >= WriterStatus::kEntries) throw new Exception("waiting for %s cancelled", kind);
  WriterStatus& status = WriterStatus::entry(index);
  // The line guarantees that nobody else holds the writer now: the previous holder
  // freed the entry before it left the line.
  status.setHolder(c.requestNumber(), c.requesterUser(), c.requesterHost());
  status.threadPid = currentThreadId();
  status.deadline = 0;
  status.percent = 0;
  status.fifo = 100;
  // The state is set after the holder and the deadline, because a status listing that finds the
  // entry reserved goes on to show both.
  status.state = WriterStatus::kReserved;
  // The field chosen here must match the one releaseWriter picks from the same key, or the drive
  // would stay reserved.
  if (key >= 0) {
    c.writerIndex = index;
  } else {
    c.readerIndex = index;
  }
  return index;
}

void sendReservationMessage(BurnConnection& c) {
  Config& config = Config::instance();
  const char* requested = c.options.requestedMedium.length() > 0 ? c.options.requestedMedium.toCString() : "CD-R";
  FILE* file = std::fopen(config.file().waitForCDFile().c_str(), "r");
  if (file == nullptr) {
    c.sendLine("INFO", "Please insert a %s!", requested);
    return;
  }
  // Closes the file on every way out, also when sending a line throws.
  std::unique_ptr<FILE, int (*)(FILE*)> owned(file, std::fclose);
  int32_t index = c.heldWriter();
  std::string minutes = std::to_string(config.waitForCD);
  char text[1024];
  // A line of the file longer than 1023 bytes arrives in pieces and is sent as several INFO lines.
  while (std::fgets(text, sizeof text, file) != nullptr) {
    std::string line = text;
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    // "%d" is replaced as plain text and the result goes out through "%s", so other percent signs
    // in the file do no harm.
    replaceAll(line, "%d", minutes);
    replaceAll(line, "$reservedMinutes", minutes);
    // Writers are numbered from 1 for people and from 0 inside: index 0 is shown as writer 1.
    replaceAll(line, "$writerNo", std::to_string(index + 1));
    replaceAll(line, "$writerType", config.writers()[index].description);
    if (std::strncmp(requested, "DVD", 3) == 0) replaceAll(line, "CD-R(W)", requested);
    c.sendLine("INFO", "%s", line.c_str());
  }
}

void waitForMedium(BurnConnection& c, bool blankOnly) {
  Config& config = Config::instance();
  int32_t index = c.heldWriter();
  WriterStatus& status = WriterStatus::entry(index);
  if (config.getActiveBoolean(ConfigKey::ejectOnReservation)) MediumInspection::eject(c);
  // Forgets what was read from an earlier disc, so that the checks below judge only the one
  // inserted now.
  c.medium.reset();
  sendReservationMessage(c);
  if (c.options.burnOffline) {
    // The client gets its reply while it is still online; once the flag is set, pause no longer
    // listens to it.
    c.replyOK("burning offline");
    c.offline = true;
  } else {
    c.sendLine("HINT", "%s", "writer reserved");
  }
  time_t deadline = time(nullptr) + reservationSeconds();
  status.deadline = deadline;
  status.state = WriterStatus::kReserved;
  theLog().write(Log::kState, "writer reserved - waiting for CD");
  int cancelled = 0;
  bool timedOut = false;
  for (;;) {
    // The order matters: the medium is checked only when a disc is ready, and its table of
    // contents is read for blankness only when the type was accepted. A refused disc is ejected by
    // the check itself and the wait goes on.
    if (!MediumInspection::noDisc(c, true) && c.isMediumOK() && (!blankOnly || takesBlankOnly(c))) break;
    // Tested after the disc, not right after the pause, so a disc inserted during the last pause
    // is still taken. Even a reservation of 0 seconds gets one look, one pause and, if time has
    // run out by then, a final look.
    if (cancelled || timedOut) break;
    cancelled = pause(c, JobTimes::get().mediumPoll);
    timedOut = time(nullptr) > deadline;
  }
  if (cancelled || timedOut) {
    // noDisc may have left the tray open for the user, so it is closed before the wait is given
    // up.
    MediumInspection::loadTray(c);
    throw new Exception(cancelled ? "reservation cancelled" : "reservation timeout");
  }
  status.deadline = 0;
  c.sendLine("HINT", "%s", "CD detected");
}

void waitForMaster(BurnConnection& c) {
  if (c.readerIndex == BurnConnection::kNoDrive) throw new Exception("no reader reserved");
  WriterStatus& status = WriterStatus::entry(c.readerIndex);
  time_t deadline = time(nullptr) + reservationSeconds();
  status.deadline = deadline;
  int cancelled = 0;
  bool timedOut = false;
  // As in waitForMedium, the drive is looked at once more after a cancel or time-out before the
  // wait fails. Any readable disc will do as master; its type and contents are not checked.
  while (!MediumInspection::readerHasDisc(c)) {
    if (cancelled || timedOut) throw new Exception(cancelled ? "reservation cancelled" : "reservation timeout");
    cancelled = pause(c, JobTimes::get().mediumPoll);
    timedOut = time(nullptr) > deadline;
  }
  status.deadline = 0;
  theLog().write(Log::kState, "master CD detected");
}

void releaseWriter(BurnConnection& c, int32_t key) {
  // A reference, so that the reset below clears the connection's own field for the drive this key
  // stands for.
  int32_t& held = key >= 0 ? c.writerIndex : c.readerIndex;
  if (held != BurnConnection::kNoDrive) {
    WriterStatus& status = WriterStatus::entry(held);
    status.deadline = 0;
    status.state = WriterStatus::kFree;
  }
  held = BurnConnection::kNoDrive;
  // Leaving the line comes last: the next holder may then claim the drive, and a later write of
  // kFree would wipe out its reservation. It is also done when no drive was held, as after a wait
  // that failed.
  if (WriterQueues* queues = WriterQueues::instance()) queues->remove(key);
}

void sendWriterStatus(BurnConnection& c) {
  if (c.offline) return;
  Config& config = Config::instance();
  // More writers may be configured than the status table has entries, so the smaller number limits
  // the loop.
  int32_t count = std::min<int32_t>(config.writers().count.load(), WriterStatus::kEntries);
  bool showUsers = config.getActiveBoolean(ConfigKey::showUsers);
  time_t now = time(nullptr);
  for (int32_t i = 0; i < count; i++) {
    WriterStatus& status = WriterStatus::entry(i);
    int32_t state = status.state.load();
    TmpString text(String::tmp.append(i + 1)
                       ->append(" ")
                       ->append(config.writers()[i].description)
                       ->append(" ")
                       ->append(WriterStatus::stateText(state)));
    // Relies on the order of the state constants: those from kBlanking to kReading show a
    // percentage.
    if (state >= WriterStatus::kBlanking && state <= WriterStatus::kReading) {
      text->append(" ")->append(status.percent.load())->append("%");
    } else if (state == WriterStatus::kReserved) {
      if (showUsers) {
        WriterStatus::Holder holder = status.holder();
        text->append(" by ")->append(holder.user)->append("@")->append(holder.host);
      }
      // Read once, so that the comparison and the subtraction use the same value even if the
      // holder's thread clears it meanwhile. With 90 seconds left the line ends in "00:01:30"; a
      // deadline of 0 or one already past gives "00:00:00".
      int64_t deadline = status.deadline.load();
      text->append(" ")->append(clockText(deadline > now ? deadline - now : 0));
    }
    c.sendNumbered(199, text.release(), BurnConnection::kNotLogged);
  }
}

}  // namespace Reservation
