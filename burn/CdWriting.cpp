// CdWriting: the cdrecord write run with its event loop, and the blank run.
#include "burn/CdWriting.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "burn/BurnConnection.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordArgs.h"
#include "burn/ImageCreation.h"
#include "burn/JobTimes.h"
#include "burn/MediumInspection.h"
#include "burn/MkisofsInterface.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "lang/Exception.h"
#include "lang/Integer.h"
#include "lang/Log.h"
#include "lang/TimeoutException.h"
#include "proc/Process.h"
#include "proc/WriterStatus.h"

namespace {

using CdrecordArgs::Capacity;
using CdrecordArgs::WriteInput;

constexpr int kRealTimePriority = 97;
constexpr int kImagePipeBytes = 1 << 20;

bool isDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkisofs must keep cdrecord's buffer filled: the real-time round-robin class, through
// the administrator's scheduler tool when the kernel refuses the server itself.
void giveRealTime(pid_t pid) {
  struct sched_param param = {};
  param.sched_priority = kRealTimePriority;
  if (::sched_setscheduler(pid, SCHED_RR, &param) == 0) return;
  Process tool(Config::instance().getToolPath("setScheduler"));
  tool.addArg("%d", static_cast<int>(pid));
  tool.addArg("RR");
  tool.addArg("%d", kRealTimePriority);
  int result = -1;
  try {
    result = tool.run();
  } catch (Exception* e) {
    // A tool that cannot run leaves the result at -1, which the next line reports.
    std::unique_ptr<Exception> owned(e);
  }
  if (result != 0) {
    theLog().write(Log::kState, String::tmp.append("Cannot set mkisofs scheduler to RR ")->append(kRealTimePriority));
  }
}

// The error a failed cdrecord run ends with.
// Relays one parsed cdrecord line of a write run.
void relayWriteLine(BurnConnection& c, Cdrecord& cd, WriterStatus& status, const char* line) {
  c.sendLine("CDRECORD", "%s", line);
  switch (cd.lineKind()) {
    case Cdrecord::kCapacity: {
      Capacity k = CdrecordArgs::capacityKilobytes(c.medium, cd.leadSize());
      c.sendLine("HINT", "capacity %lld %lld %lld", static_cast<long long>(k.total), static_cast<long long>(k.current),
                 static_cast<long long>(k.remaining));
      break;
    }
    case Cdrecord::kProgress:
      c.sendLine("HINT", "Track 01: %lld of %lld", static_cast<long long>(cd.mbWritten()),
                 static_cast<long long>(cd.mbTotal()));
      status.percent = CdrecordArgs::writePercent(cd.mbWritten(), cd.mbTotal());
      status.fifo = cd.fifo();
      break;
    default:
      if (std::strncmp(line, "Fixating...", 11) == 0) {
        status.fifo = 100;
        status.percent = 0;
        status.state = WriterStatus::kFixating;
        c.sendLine("HINT", "%s", "fixating");
      } else if (std::strncmp(line, "Fixating time:", 14) == 0) {
        status.percent = 100;
        c.sendLine("HINT", "percentDone %d", 100);
        theLog().write(Log::kDetail,
                       String::tmp.append("Fixating speed = ")
                           ->append(c.medium.writeSpeed)
                           ->append(c.medium.erasable ? ", RW" : "")
                           ->append(c.medium.totalBlocks == c.medium.currentBlocks ? ", first session" : "")
                           ->append(", estimated = ")
                           ->append(cd.fixatingEstimate()));
      }
      break;
  }
}

}  // namespace

namespace CdWriting {

int32_t gracetimeArgument() {
  Config& config = Config::instance();
  ConfigItem& item = config.getItem(ConfigKey::gracetime);
  int32_t value = config.getActiveInt(ConfigKey::gracetime);
  if (item.defaultValue().instanceOf("Integer") && static_cast<const Integer&>(item.defaultValue()).value() == value) {
    return -1;
  }
  return value;
}

int32_t speedOf(BurnConnection& c, bool rewritable) {
  if (c.options.speed > 0) return c.options.speed;
  Config& config = Config::instance();
  BurnConnection::SessionView session;
  // The same test as the write's: a first track that is a ".wav" file makes an audio CD.
  bool audio = c.sessionView(&session) && !session.tracks.empty() &&
               !isDirectory(session.tracks[0]) && session.tracks[0].find(".wav") != std::string::npos;
  rewritable = rewritable || c.medium.erasable || c.options.requestedMedium.equals("CD-RW");
  if (!audio && !rewritable) return config.getActiveInt(ConfigKey::defaultSpeed);
  int32_t speed = INT32_MAX;
  if (audio) speed = std::min(speed, config.getActiveInt(ConfigKey::defaultSpeedAudio));
  if (rewritable) speed = std::min(speed, config.getActiveInt(ConfigKey::defaultSpeedCDRW));
  return speed;
}

void relayLine(BurnConnection& c, Cdrecord& cd, const char* line) {
  relayWriteLine(c, cd, WriterStatus::entry(c.heldWriter()), line);
}

void run_cdrecord(BurnConnection& c) {
  try {
    run_cdrecord2(c);
  } catch (Cdrecord::RestartWithoutMulti* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kRequest, "too little room for another session: the disc is closed");
    c.options.closeCD = 1;
    run_cdrecord2(c);
  } catch (Cdrecord::Failure* e) {
    std::unique_ptr<Cdrecord::Failure> owned(e);
    if (owned->wrongMedium()) throw new Exception("Invalid medium!");
    throw owned.release();
  }
}

void run_cdrecord2(BurnConnection& c) {
  Config& config = Config::instance();
  int32_t writer = c.heldWriter();
  WriterStatus& status = WriterStatus::entry(writer);
  c.burnStart = time(nullptr);
  status.fifo = 100;
  status.percent = 0;
  status.state = WriterStatus::kWriting;
  theLog().write(Log::kVerbose, "Server::run_cdrecord2");

  BurnConnection::SessionView session;
  if (!c.sessionView(&session) || session.tracks.empty()) throw new Exception("empty session");
  bool data = isDirectory(session.tracks[0]);
  bool onTheFly = data && config.imageOnTheFly;

  WriteInput in;
  in.configuredArgs = config.getActiveValue(ConfigKey::cdrecordArgs).str();
  if (c.options.overburn) in.overburnArgs = config.getActiveValue(ConfigKey::overburnSupportArgs).str();
  in.burnFree = config.getActiveBoolean(ConfigKey::useBurnFree) && status.burnFree.load();
  in.dummy = c.options.laserOff != 0 || !config.laser;
  in.gracetime = gracetimeArgument();
  in.multi = c.options.closeCD == 0;
  // Without a speed of the client's the default depends on the disc: the ATIP tells
  // a rewritable one.
  if (c.options.speed <= 0) MediumInspection::readATIP(c);
  in.speed = speedOf(c);
  in.tracks = session.tracks;
  in.dataSession = data;
  in.onTheFly = onTheFly;
  in.imageExtents = c.medium.imageExtents;
  in.imageFile = config.writers()[writer].imageFile;
  in.DAO = c.options.DAO != 0;

  Cdrecord cd(writer, &c.medium);
  cd.setOverburnAllowed(c.options.overburn != 0);
  for (const std::string& argument : CdrecordArgs::writeArguments(in)) cd.addArg("%s", argument.c_str());

  std::unique_ptr<Process> mkisofs;
  if (onTheFly) {
    mkisofs = std::make_unique<Process>(MkisofsInterface::path());
    ImageCreation::startMkisofs(c, *mkisofs, false, true);
    giveRealTime(mkisofs->getPid());
    int image = mkisofs->releaseStdout();
    // A larger pipe lets mkisofs run ahead of the drive with fewer switches between the
    // two; the system's limit may refuse it, which only costs speed.
    ::fcntl(image, F_SETPIPE_SZ, kImagePipeBytes);
    cd.setStdin(image);
  }
  cd.logArgs();
  TmpString trace(c.nextTraceFileName());
  cd.setTraceFile(trace->toCString());
  cd.start(nullptr, false);

  const JobTimes& times = JobTimes::get();
  int32_t ticks = 0;
  bool mkisofsOpen = mkisofs != nullptr;
  bool cdrecordOpen = true;
  while (cdrecordOpen) {
    bool fixating = status.state.load() == WriterStatus::kFixating && status.percent.load() <= 99;
    struct pollfd fds[2] = {{cd.getOutFd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (mkisofsOpen) fds[1].fd = mkisofs->getErrFd();
    int timeoutMs = (fixating ? 1 : times.writeSilence) * 1000;
    int ready = cd.hasLine() || (mkisofsOpen && mkisofs->hasLine()) ? 1 : ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw new Exception("cdrecord timeout");
    }
    if (ready == 0) {
      if (fixating && ticks < times.fixatingTicks) {
        ticks++;
        int32_t percent = CdrecordArgs::fixatingPercent(ticks, cd.fixatingEstimate());
        status.percent = percent;
        c.sendLine("HINT", "percentDone %d", percent);
        if (percent == 100) {
          theLog().write(Log::kDetail, String::tmp.append("Fixating percent = ")->append(percent));
        } else {
          theLog().trace("fixating", "percent = %d", percent);
        }
        continue;
      }
      throw new Exception("cdrecord timeout");
    }
    // mkisofs's messages only reach the trace; reading them at once keeps mkisofs from
    // blocking on a full pipe.
    while (mkisofsOpen && (mkisofs->hasLine() || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)) {
      fds[1].revents = 0;
      if (mkisofs->readLine(0) == nullptr) mkisofsOpen = false;
    }
    if (cd.hasLine() || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      do {
        const char* line = cd.readLine(0);
        if (line == nullptr) {
          cdrecordOpen = false;
          break;
        }
        relayWriteLine(c, cd, status, line);
      } while (cd.hasLine());
    }
  }
  int result = cd.getResult();
  int mkisofsResult = 0;
  if (mkisofs) {
    // Drain what is left, so that mkisofs can end; it has no reader of its image now.
    while (mkisofsOpen && mkisofs->readLine(times.silence) != nullptr) {
    }
    mkisofsResult = mkisofs->getResult();
  }
  if (result != 0) throw cd.failure();
  // cdrecord may have written all it was told to while mkisofs failed or was cut short:
  // that disc does not hold the session.
  if (mkisofsResult != 0) throw new Exception("can't make CD-image");
  if (c.medium.singleSession) c.sendLine("HINT", "%s", "CD was closed");
}

void run_cdrecordBlank(BurnConnection& c, const char* type) {
  int32_t writer = c.heldWriter();
  WriterStatus& status = WriterStatus::entry(writer);
  status.fifo = 100;
  status.percent = 0;
  status.state = WriterStatus::kBlanking;
  theLog().write(Log::kVerbose, "Server::run_cdrecordBlank");
  int32_t speed = speedOf(c, true);
  Cdrecord cd(writer, &c.medium);
  for (const std::string& argument : CdrecordArgs::blankArguments(type, gracetimeArgument(), speed)) {
    cd.addArg("%s", argument.c_str());
  }
  cd.logArgs();
  TmpString trace(c.nextTraceFileName());
  cd.setTraceFile(trace->toCString());
  cd.start(nullptr, false);
  time_t started = time(nullptr);
  int32_t estimate = CdrecordArgs::blankEstimate(type, c.medium.totalBlocks, speed);
  const JobTimes& times = JobTimes::get();
  const bool help = std::strcmp(type, "help") == 0;
  int32_t silent = 0;
  for (;;) {
    const char* line = nullptr;
    try {
      line = cd.readLine(1);
    } catch (TimeoutException* e) {
      std::unique_ptr<Exception> owned(e);
      if (++silent > times.writeSilence) throw new Exception("cdrecord timeout");
      double percent = CdrecordArgs::blankPercent(static_cast<int64_t>(time(nullptr) - started), estimate);
      c.sendLine("HINT", "percentDone %f", percent);
      status.percent = static_cast<int32_t>(percent);
      continue;
    }
    if (line == nullptr) break;
    silent = 0;
    // The list of types that "blank=help" prints is the answer the client needs.
    c.sendLine(help ? "HINT" : "CDRECORD", "%s", line);
  }
  if (cd.getResult() != 0) throw cd.failure();
  // "blank=help" lists the types and succeeds: that blanked nothing.
  if (help) throw new Exception("unknown blank type");
  c.sendLine("HINT", "percentDone %f", 100.0);
  status.percent = 100;
  c.medium.blankState = 1;
}

}  // namespace CdWriting
