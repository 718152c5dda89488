// BurnJobs: the session and blank jobs, their per-copy steps and the failure clean-up.
#include "burn/BurnJobs.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "burn/CdWriting.h"
#include "burn/ImageCreation.h"
#include "burn/JobHistory.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/WriterQueues.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"

namespace {

bool isDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ejectOnDone() { return Config::instance().getActiveBoolean("ejectOnDone"); }

void queueRequest(BurnConnection& c, int32_t key) {
  WriterQueues* queues = WriterQueues::instance();
  if (queues == nullptr) throw new Exception("no writer (server configuration error)");
  queues->addRequest(key, c.options.requestedMedium.toCString(), c.options.speed);
}

// After a failure: the disc out when asked for, the writer free, the key out of the
// lines. Nothing here may keep the writer held, so every step's failure is dropped.
void cleanUp(BurnConnection& c, int32_t key, bool session) {
  if (c.writerIndex != BurnConnection::kNoDrive) {
    try {
      if (ejectOnDone() && !MediumInspection::noDisc(c, false)) MediumInspection::eject(c);
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
    if (session) JobHistory::clearImageFile(c);
  }
  Reservation::releaseWriter(c, key);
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

void burnSession(BurnConnection& c) {
  BurnConnection::SessionView session;
  if (!c.sessionView(&session) || session.tracks.empty()) throw new Exception("empty session");
  int32_t key = Reservation::writerKey(c);
  c.jobStart = time(nullptr);
  queueRequest(c, key);
  try {
    Reservation::acquireWriter(c, key);
    c.writerStart = time(nullptr);
    bool data = isDirectory(session.tracks[0]);
    const char* kind = data ? "S" : "I";
    int32_t copies = c.options.copies > 0 ? c.options.copies : 1;
    for (int32_t copy = 1; copy <= copies; copy++) {
      try {
        // A later copy never goes onto the disc just written.
        Reservation::waitForMedium(c, copy > 1);
        writeCopy(c, data);
        JobHistory::writeHistory(c, kind, "OK");
        if (ejectOnDone() || copy < copies) MediumInspection::eject(c);
        if (copies > 1) {
          theLog().writef(3, "cdrecord success (copy %d)", copy);
        } else {
          theLog().write(3, "cdrecord success");
        }
      } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        try {
          c.readTOC();
        } catch (Exception* again) {
          std::unique_ptr<Exception> dropped(again);
        }
        JobHistory::writeHistory(c, kind, owned->text());
        theLog().error(String::tmp.append(owned->message));
        throw new Exception("%s", owned->text());
      }
    }
    c.replyOK("cdrecord success");
    JobHistory::clearImageFile(c);
    Reservation::releaseWriter(c, key);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    cleanUp(c, key, true);
    throw new Exception("%s", owned->text());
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
      std::unique_ptr<Exception> owned(e);
    }
    if (ejectOnDone()) MediumInspection::eject(c);
    theLog().write(3, "cdrecord success");
    c.replyOK("cdrecord success");
    Reservation::releaseWriter(c, key);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    cleanUp(c, key, false);
    throw new Exception("%s", owned->text());
  }
}

}  // namespace BurnJobs
