// MediumInspection: probe, table of contents, ATIP, msinfo, tray, and the medium check.
#include "burn/MediumInspection.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "burn/Cdrecord.h"
#include "burn/DvdMediaInfo.h"
#include "burn/ImageCreation.h"
#include "burn/JobTimes.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/TimeoutException.h"
#include "proc/WriterStatus.h"

namespace {

// Reads a short run's output to its end under the silence limit; the tool's result.
int drain(Process& p, const std::function<void(const char*)>& onLine = nullptr) {
  try {
    while (const char* line = p.readLine(JobTimes::get().silence)) {
      if (onLine) onLine(line);
    }
  } catch (TimeoutException* e) {
    std::unique_ptr<Exception> owned(e);
    p.terminate();
    throw new Exception("cdrecord timeout");
  }
  return p.getResult();
}

// A cdrecord run on drive `index` with one more argument, output to the trace file.
int runOnDrive(BurnConnection& c, int32_t index, MediumInfo* medium, const char* argument,
               const std::function<void(const char*)>& onLine = nullptr) {
  Cdrecord cd(index, medium);
  cd.addArg("%s", argument);
  TmpString trace(c.nextTraceFileName());
  cd.setTraceFile(trace->toCString());
  cd.start(nullptr, false);
  return drain(cd, onLine);
}

// The disc probe: the parser's answers about TEST UNIT READY.
struct Probe {
  int result = 0;
  bool readyOnce = false;
  bool becomingReady = false;
  bool mediumNotPresent = false;
  bool trayClosed = false;
  bool emptyAndOpen = false;
};

Probe probe(int32_t index) {
  Cdrecord cd(index, nullptr);
  cd.addArg("-inq");
  cd.addArg("-V");
  cd.start(nullptr, false);
  Probe p;
  p.result = drain(cd);
  p.readyOnce = cd.unitReadyCompleted();
  p.becomingReady = cd.becomingReady();
  p.mediumNotPresent = cd.mediumNotPresent();
  p.trayClosed = cd.trayClosed();
  p.emptyAndOpen = cd.noMediumAndTrayOpen();
  return p;
}

void codedReply(BurnConnection& c, int32_t code, const std::string& text, int32_t level) {
  if (c.offline) return;
  c.sendNumbered(code, String::tmp.append(text), level);
}

}  // namespace

namespace MediumInspection {

bool noDisc(BurnConnection& c, bool openTray) {
  int32_t index = c.heldWriter();
  for (int32_t round = 0; round < 20; round++) {
    Probe p = probe(index);
    theLog().trace("Server::noDisc()", "1 %d", p.result);
    if (p.result == 0 && p.readyOnce) return false;
    theLog().trace("Server::noDisc()", "2");
    if (p.mediumNotPresent && p.trayClosed) {
      if (round == 0) {
        theLog().trace("Server::noDisc()", "5");
        ::sleep(1);
        continue;
      }
      if (openTray) eject(c);
    }
    theLog().trace("Server::noDisc()", "3");
    if (!p.becomingReady) return true;
    theLog().trace("Server::noDisc()", "4");
    ::sleep(2);
  }
  return true;
}

void eject(BurnConnection& c) {
  int32_t index = c.heldWriter();
  try {
    if (probe(index).emptyAndOpen) return;
  } catch (Exception* e) {
    // A drive that cannot be probed is simply told to eject.
    std::unique_ptr<Exception> owned(e);
  }
  runOnDrive(c, index, nullptr, "-eject");
}

void ejectReader(BurnConnection& c) {
  if (c.readerIndex == BurnConnection::kNoDrive) return;
  runOnDrive(c, c.readerIndex, nullptr, "-eject");
}

bool readerHasDisc(BurnConnection& c) {
  if (c.readerIndex == BurnConnection::kNoDrive) return false;
  Probe p = probe(c.readerIndex);
  return p.result == 0 && p.readyOnce;
}

void loadTray(BurnConnection& c) { runOnDrive(c, c.heldWriter(), nullptr, "-load"); }

void readATIP(BurnConnection& c) {
  runOnDrive(c, c.heldWriter(), &c.medium, "-atip");
  if (!c.medium.mediumType.startsWith("DVD")) c.medium.mediumType.assign(MediumPolicy::cdType(c.medium.erasable));
}

void readMsinfo(BurnConnection& c) {
  int64_t start = -1;
  int64_t next = -1;
  bool found = false;
  // Warnings may come before the numbers (wodim not run as root says so first).
  runOnDrive(c, c.heldWriter(), nullptr, "-msinfo", [&](const char* line) {
    if (!found) found = Cdrecord::parseMsinfoLine(line, &start, &next);
  });
  if (!found) {
    // A disc that is known to hold data has numbers; block 0 would write the image
    // for a place on the disc where it does not go.
    if (c.medium.blankState == 0) throw new Exception("invalid session offset");
    start = 0;
    next = 0;
  }
  if (start > next || start < 0) throw new Exception("invalid session offset");
  c.medium.sessionStart = start;
  c.medium.nextWritableAddress = next;
  c.sendLine("HINT", "msinfo %lld %lld", static_cast<long long>(start * 2), static_cast<long long>(next * 2));
}

void readTOC(BurnConnection& c, bool lastSessionStart) {
  const char* who = lastSessionStart ? "ServerPro" : "Server";
  theLog().write(Log::kDetail, String::tmp.append(who)->append("::readTOC() start"));
  int32_t index = c.heldWriter();
  bool blank = true;
  if (lastSessionStart) c.medium.sessionStart = -1;
  WriterStatus& status = WriterStatus::entry(index);
  runOnDrive(c, index, &c.medium, "-toc", [&](const char* line) {
    bool numbered = false;
    int64_t lba = 0;
    bool burnFree = false;
    if (Cdrecord::parseTocLine(line, &numbered, &lba)) {
      blank = false;
      if (lastSessionStart && numbered) c.medium.sessionStart = lba;
    } else if (Cdrecord::parseDriverFlags(line, &burnFree)) {
      status.burnFree = burnFree;
    }
  });
  if (!(lastSessionStart && c.medium.mediumType.startsWith("DVD"))) c.medium.blankState = blank ? 1 : 0;
  theLog().write(Log::kDetail,
                 String::tmp.append(who)->append("::readTOC() isBlank = ")->append(c.medium.blankState == 1 ? 1 : 0));
}

void runDVDMediainfo(BurnConnection& c) {
  Config& config = Config::instance();
  // Simulated drives are asked like real ones (the tool path names the simulated
  // tool): taking the requested medium on trust would leave the blank state unknown,
  // so a blank disc would never be formatted and always get "-M".
  theLog().write(Log::kRequest, "ServerPro::run_DVDplusRW_mediainfo");
  Process p(config.getToolPath("dvd+rw-mediainfo"));
  p.addArg("%s", config.writers()[c.heldWriter()].writerRawDevice.c_str());
  TmpString trace(c.nextTraceFileName());
  p.setTraceFile(trace->toCString());
  p.start(nullptr, false);
  int result = 0;
  try {
    while (const char* line = p.readLine(JobTimes::get().silence)) {
      DvdMediaInfo::parseLine(line, &c.medium);
    }
    result = p.getResult();
  } catch (TimeoutException* e) {
    std::unique_ptr<Exception> owned(e);
    p.terminate();
    throw new Exception("run_DVDplusRW_mediainfo timeout");
  }
  if (result != 0) theLog().write(Log::kError, String::tmp.append("result of dvd+rw-mediainfo = ")->append(result));
}

bool isMediumOKBase(BurnConnection& c) {
  theLog().write(Log::kDetail, "Server::isMediumOK()");
  if (!c.options.rejectWithoutUserID) return true;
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
  eject(c);
  return false;
}

bool isMediumOKPro(BurnConnection& c) {
  Config& config = Config::instance();
  if (config.getActiveBoolean(ConfigKey::DVDSupport)) runDVDMediainfo(c);
  if (!c.medium.mediumType.startsWith("DVD")) {
    // The ATIP tells a rewritable CD from a CD-R, so that "CD-RW" can be asked for.
    try {
      readATIP(c);
    } catch (Exception* e) {
      // Without an ATIP the disc keeps the type its other reads gave.
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kVerbose, String::tmp.append("readATIP: ")->append(owned->message));
    }
  }
  MediumPolicy::Policy policy;
  policy.requestedMedium = c.options.requestedMedium.toCString();
  policy.acceptKey = c.options.acceptKey.toCString();
  policy.writeProtection = config.getActiveBoolean(ConfigKey::writeProtection);
  policy.rejectEmptyCD = c.options.rejectEmptyCD != 0;
  policy.rejectWithoutUserID = c.options.rejectWithoutUserID != 0;
  const char* found = c.medium.mediumType.toCString();
  if (MediumPolicy::checkType(policy, c.medium) != MediumPolicy::kTake) {
    codedReply(c, 901, found, BurnConnection::kNotLogged);
    codedReply(c, 901, MediumPolicy::wrongMediumText(policy.requestedMedium, found), Log::kDetail);
    eject(c);
    return false;
  }
  if (!policy.writeProtection) return isMediumOKBase(c);
  theLog().write(Log::kDetail, "ServerPro::isMediumOK()");
  c.sendLine("HINT", "%s", "Medium detected. Reading TOC...");
  try {
    c.readTOC();
  } catch (Exception* e) {
    // An unreadable table of contents leaves the disc not blank, so its key is asked for.
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kVerbose, String::tmp.append("readTOC: ")->append(owned->message));
  }
  bool headerRead = true;
  if (c.medium.blankState == 1) {
    theLog().write(Log::kDetail, "medium is blank");
  } else {
    theLog().write(Log::kDetail, "Medium not empty. Reading user ID...");
    c.sendLine("HINT", "%s", "Medium not empty. Reading user ID...");
    headerRead = ImageCreation::readISOHeader(c);
  }
  const char* preparer = c.medium.preparerText.toCString();
  switch (MediumPolicy::checkContents(policy, c.medium, headerRead)) {
    case MediumPolicy::kTake:
      if (c.medium.blankState != 1) {
        theLog().write(Log::kDetail, MediumPolicy::hasKey(preparer) ? "medium has user ID" : "medium has no user ID");
      }
      return true;
    case MediumPolicy::kBlankRefused:
      codedReply(c, 902, "medium is blank -> eject", Log::kDetail);
      break;
    case MediumPolicy::kOtherKey: {
      theLog().write(Log::kDetail, "medium has user ID");
      std::string key;
      if (MediumPolicy::foundKey(preparer, &key)) codedReply(c, 903, key, BurnConnection::kNotLogged);
      codedReply(c, 905, MediumPolicy::invalidKeyText(preparer), Log::kDetail);
      break;
    }
    case MediumPolicy::kNoKeyRefused:
      theLog().write(Log::kDetail, "medium has no user ID");
      codedReply(c, 904, "no user ID -> eject", Log::kDetail);
      break;
    default:
      return isMediumOKBase(c);
  }
  eject(c);
  return false;
}

}  // namespace MediumInspection
