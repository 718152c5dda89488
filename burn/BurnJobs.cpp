// BurnJobs: the session and blank jobs, their per-copy steps and the failure clean-up.
#include "burn/BurnJobs.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "burn/BurnConnection.h"
#include "burn/CdCopying.h"
#include "burn/CdWriting.h"
#include "burn/ImageCreation.h"
#include "burn/JobHistory.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "proc/Queue.h"
#include "proc/Shutdown.h"
#include "proc/WriterStatus.h"

namespace {

bool isDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ejectOnDone() { return Config::instance().getActiveBoolean(ConfigKey::ejectOnDone); }

WriterQueues& writerQueues() {
  WriterQueues* queues = WriterQueues::instance();
  if (queues == nullptr) throw new Exception("no writer (server configuration error)");
  return *queues;
}

// A speed above what any writer has for the medium is that highest speed: the
// client asks for the fastest, not for a drive nobody has.
void capSpeed(BurnConnection& c, WriterQueues& queues) {
  int32_t highest = queues.highestSpeed(c.options.requestedMedium.toCString());
  if (highest > 0 && c.options.speed > highest) c.options.speed = highest;
}

void queueRequest(BurnConnection& c, int32_t key) {
  WriterQueues& queues = writerQueues();
  capSpeed(c, queues);
  queues.addRequest(key, c.options.requestedMedium.toCString(), c.options.speed);
}

// After a failure: the disc out when asked for, the writer free, the key out of the
// lines. Nothing here may keep the writer held, so every step's failure is dropped.
void cleanUp(BurnConnection& c, int32_t key, bool session) {
  if (c.writerIndex != BurnConnection::kNoDrive) {
    try {
      if (ejectOnDone() && !MediumInspection::noDisc(c, false)) MediumInspection::eject(c);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kRequest, String::tmp.append("cleanUp: eject: ")->append(owned->message));
    }
    if (session) JobHistory::clearImageFile(c, true);
  }
  Reservation::releaseWriter(c, key);
}

// Copy jobs take their two drives one job at a time: only the job whose turn it is
// may hold one drive while it waits for another, and every other job holds one drive
// at most and waits for none, so no circle of jobs can wait for each other.
Queue& copyTurn() {
  static Queue* turn = new Queue;
  return *turn;
}

// The reader and the writer of a copy job, acquired in its turn. A writer request
// never joins the reader's own line; when the request's writers are only one drive,
// that drive is kept out of the reader request.
void acquireCopyDrives(BurnConnection& c, int32_t readerKey, int32_t writerKey) {
  WriterQueues* queues = WriterQueues::instance();
  if (queues == nullptr) throw new Exception("no writer (server configuration error)");
  const char* medium = c.options.requestedMedium.toCString();
  std::vector<int32_t> writers = queues->servingLines(medium, c.options.speed);
  std::vector<int32_t> readers = queues->servingLines("CD", 1);
  if (readers.empty()) throw new Exception("%s", WriterQueues::unavailableText("CD", 1).c_str());
  int32_t soleWriter = writers.size() == 1 ? writers[0] : -1;
  if (writers.empty() || (readers.size() == 1 && readers[0] == soleWriter)) {
    throw new Exception("%s", WriterQueues::unavailableText(medium, c.options.speed).c_str());
  }
  Queue& turn = copyTurn();
  turn.add(writerKey);
  try {
    if (c.waitForService(turn, 0, writerKey) != 0) throw new Exception("waiting for reader cancelled");
    queues->addRequest(readerKey, "CD", 1, soleWriter);
    int32_t reader = Reservation::acquireWriter(c, readerKey);
    MediumInspection::ejectReader(c);
    queues->addRequest(writerKey, medium, c.options.speed, reader);
    Reservation::acquireWriter(c, writerKey);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    turn.remove(writerKey);
    throw new Exception("%s", owned->text());
  }
  turn.remove(writerKey);
}

// After a failed copy: both discs out, both drives free, every key out of the lines.
void cleanUpCopy(BurnConnection& c, int32_t readerKey, int32_t writerKey) {
  if (c.writerIndex != BurnConnection::kNoDrive) {
    try {
      if (!MediumInspection::noDisc(c, false)) MediumInspection::eject(c);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kRequest, String::tmp.append("cleanUpCopy: eject: ")->append(owned->message));
    }
  }
  if (c.readerIndex != BurnConnection::kNoDrive) {
    try {
      MediumInspection::ejectReader(c);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kRequest, String::tmp.append("cleanUpCopy: ejectReader: ")->append(owned->message));
    }
  }
  Reservation::releaseWriter(c, writerKey);
  Reservation::releaseWriter(c, readerKey);
}

// The tool steps of one copy, onto the disc the reservation took.
void writeCopy(BurnConnection& c, bool data) {
  if (c.medium.mediumType.startsWith("DVD")) {
    c.writeDVD();
  } else {
    if (c.options.blankTOC) {
      c.sendLine("HINT", "%s", "blanking TOC");
      try {
        c.run_cdrecordBlank("fast");
      } catch (Exception* e) {
        // A CD-R cannot be blanked, and need not be.
        std::unique_ptr<Exception> owned(e);
        if (c.medium.erasable) throw new Exception("%s", owned->text());
      }
    }
    if (data) {
      c.sendLine("HINT", "%s", "making image");
      ImageCreation::run_mkisofs(c);
      c.sendLine("HINT", "%s", "image ready");
    }
    c.sendLine("HINT", "%s", "cdrecord started");
    CdWriting::run_cdrecord(c);
  }
  if (c.options.verify) c.verifyDisc();
}

}  // namespace

namespace BurnJobs {

void burnCopy(BurnConnection& c) {
  Config& config = Config::instance();
  int32_t readerKey = Reservation::readerKey(c);
  int32_t writerKey = Reservation::writerKey(c);
  c.jobStart = time(nullptr);
  try {
    acquireCopyDrives(c, readerKey, writerKey);
    c.writerStart = time(nullptr);
    c.sendLine("INFO", "Please insert the master CD into the drive No. %d (%s)!", c.readerIndex + 1,
               config.writers()[c.readerIndex].description.c_str());
    Reservation::waitForMaster(c);
    bool cdrdao = config.getActiveBoolean(ConfigKey::cdrdao);
    int32_t copies = c.options.copies > 0 ? c.options.copies : 1;
    for (int32_t copy = 1; copy <= copies; copy++) {
      try {
        Reservation::waitForMedium(c, copy > 1);
        if (c.options.blankTOC) {
          c.sendLine("HINT", "%s", "blanking TOC");
          c.run_cdrecordBlank("fast");
        }
        c.sendLine("HINT", "%s", "cdrecord started");
        WriterStatus::entry(c.readerIndex).state = WriterStatus::kReading;
        if (cdrdao) {
          CdCopying::run_cdrdaoCopy(c);
        } else {
          CdCopying::run_cdrecordCopy(c);
        }
        // An audio disc copied by cdrdao has no file system to compare.
        if (c.options.verify && (!cdrdao || c.medium.dataTrackCopied)) c.verifyDisc();
        JobHistory::writeHistory(c, "C", "OK");
        MediumInspection::eject(c);
        if (copies > 1) {
          theLog().writef(Log::kRequest, "cdrecord success (copy %d)", copy);
        } else {
          theLog().write(Log::kRequest, "cdrecord success");
        }
      } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        try {
          c.readTOC();
        } catch (Exception* again) {
          // The history gets the disc as far as it can be read; the job's error is the news.
          std::unique_ptr<Exception> dropped(again);
          theLog().write(Log::kVerbose, String::tmp.append("readTOC: ")->append(dropped->message));
        }
        const char* text = Shutdown::failureText(owned->text());
        JobHistory::writeHistory(c, "C", text);
        theLog().error(String::tmp.append(text));
        throw new Exception("%s", text);
      }
    }
    MediumInspection::ejectReader(c);
    c.replyOK("cdrecord success");
    Reservation::releaseWriter(c, writerKey);
    Reservation::releaseWriter(c, readerKey);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    cleanUpCopy(c, readerKey, writerKey);
    throw new Exception("%s", Shutdown::failureText(owned->text()));
  }
}

void checkSession(BurnConnection& c) {
  BurnConnection::SessionView session;
  if (!c.sessionView(&session) || session.tracks.empty()) throw new Exception("empty session");
  WriterQueues& queues = writerQueues();
  capSpeed(c, queues);
  const char* medium = c.options.requestedMedium.toCString();
  if (queues.servingLines(medium, c.options.speed).empty()) {
    throw new Exception("%s", WriterQueues::unavailableText(medium, c.options.speed).c_str());
  }
  ImageCreation::checkNames(c);
}

void burnSession(BurnConnection& c) {
  checkSession(c);
  BurnConnection::SessionView session;
  c.sessionView(&session);
  bool data = isDirectory(session.tracks[0]);
  const char* kind = data ? "S" : "I";
  int32_t key = Reservation::writerKey(c);
  c.jobStart = time(nullptr);
  bool recorded = false;  // the failure has its history line
  try {
    queueRequest(c, key);
    Reservation::acquireWriter(c, key);
    c.writerStart = time(nullptr);
    int32_t copies = c.options.copies > 0 ? c.options.copies : 1;
    for (int32_t copy = 1; copy <= copies; copy++) {
      try {
        // A later copy never goes onto the disc just written.
        Reservation::waitForMedium(c, copy > 1);
        writeCopy(c, data);
        JobHistory::writeHistory(c, kind, "OK");
        if (ejectOnDone() || copy < copies) MediumInspection::eject(c);
        if (copies > 1) {
          theLog().writef(Log::kRequest, "cdrecord success (copy %d)", copy);
        } else {
          theLog().write(Log::kRequest, "cdrecord success");
        }
      } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        try {
          c.readTOC();
        } catch (Exception* again) {
          // The history gets the disc as far as it can be read; the job's error is the news.
          std::unique_ptr<Exception> dropped(again);
          theLog().write(Log::kVerbose, String::tmp.append("readTOC: ")->append(dropped->message));
        }
        const char* text = Shutdown::failureText(owned->text());
        JobHistory::writeHistory(c, kind, text);
        recorded = true;
        theLog().error(String::tmp.append(text));
        throw new Exception("%s", text);
      }
    }
    c.replyOK("cdrecord success");
    JobHistory::clearImageFile(c, false);
    Reservation::releaseWriter(c, key);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    // Nobody hears the error of a job that went on without its client: it goes where
    // the administrator looks, the history and the failure mail.
    if (!recorded && c.offline) {
      const char* text = Shutdown::failureText(owned->text());
      JobHistory::writeHistory(c, kind, text);
      theLog().error(String::tmp.append(text));
    }
    cleanUp(c, key, true);
    throw new Exception("%s", Shutdown::failureText(owned->text()));
  }
}

const char* blankType(const char* line) {
  std::string text = std::string(" ") + (line != nullptr ? line : "") + " ";
  if (text.find(" all ") != std::string::npos) return "all";
  if (text.find(" fast ") != std::string::npos) return "fast";
  if (text.find(" session ") != std::string::npos) return "session";
  return "help";
}

void blank(BurnConnection& c, const char* line) {
  int32_t key = Reservation::writerKey(c);
  const char* type = blankType(line);
  c.jobStart = time(nullptr);
  queueRequest(c, key);
  try {
    Reservation::acquireWriter(c, key);
    c.writerStart = time(nullptr);
    Reservation::waitForMedium(c, false);
    MediumInspection::readATIP(c);
    c.readTOC();
    c.sendLine("HINT", "%s", "cdrecord started");
    c.run_cdrecordBlank(type);
    WriterStatus::entry(c.heldWriter()).percent = 100;
    try {
      c.readTOC();
    } catch (Exception* e) {
      // The disc is blank now; its table of contents only updates the record.
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kVerbose, String::tmp.append("readTOC: ")->append(owned->message));
    }
    if (ejectOnDone()) MediumInspection::eject(c);
    theLog().write(Log::kRequest, "cdrecord success");
    c.replyOK("cdrecord success");
    Reservation::releaseWriter(c, key);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    cleanUp(c, key, false);
    throw new Exception("%s", Shutdown::failureText(owned->text()));
  }
}

}  // namespace BurnJobs
