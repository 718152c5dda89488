// DvdWriting: the growisofs write and blank runs and the dvd+rw-format run.
#include "burn/DvdWriting.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "burn/BurnConnection.h"
#include "burn/CdWriting.h"
#include "burn/DvdToolArgs.h"
#include "burn/GrowisofsOutput.h"
#include "burn/ImageCreation.h"
#include "burn/JobTimes.h"
#include "burn/MkisofsInterface.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/TimeoutException.h"
#include "proc/Process.h"
#include "proc/WriterStatus.h"

namespace {

// Writes, formats and blanks DVDs by running growisofs or dvd+rw-format as a child process and
// turning its lines into client messages and writer status. The runs share one pattern: reset the
// status entry of the held writer, start the tool, loop over nextLine until the output ends or
// stays silent too long, then look at the timeout flag before the exit result. writeDVD sits on
// top: it checks the track, formats the disc if needed and calls growisofs up to three times while
// the drive is busy. GrowisofsOutput interprets growisofs's lines, and applyEvent carries its
// events to the status, the log and the connection.
constexpr int kOpenAttempts = 3;

bool isDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The root "/" stays as it is, because the loop stops at one character; an empty path comes back
// empty.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The client's laserOff option and the server's laser setting each suffice for a dry run; a real
// burn needs both to allow it.
bool dryRun(const BurnConnection& c) { return c.options.laserOff != 0 || !Config::instance().laser; }

const std::string& rawDevice(const BurnConnection& c) {
  return Config::instance().writers()[c.heldWriter()].writerRawDevice;
}

void addArgs(Process& p, const std::vector<std::string>& args) {
  // Each argument goes through "%s", so a percent sign in a path is not read as a format
  // directive.
  for (const std::string& a : args) p.addArg("%s", a.c_str());
}

// Starts a tool whose arguments are complete, its output mixed into one stream.
void startTraced(BurnConnection& c, Process& p) {
  p.logArgs();
  TmpString trace(c.nextTraceFileName());
  p.setTraceFile(trace->toCString());
  p.start(nullptr, false);
}

// The next line within `seconds`; false with `*timedOut` set when the tool kept
// silent that long (it has been stopped then), false alone at the end of output.
bool nextLine(Process& p, int32_t seconds, const char** line, bool* timedOut) {
  try {
    *line = p.readLine(seconds);
  } catch (TimeoutException* e) {
    // The exception arrives as a heap pointer, so the handler has to own it. The silence is
    // reported by the flag and not rethrown, because growisofs() does not treat it as a timeout
    // error during the lead-out.
    std::unique_ptr<Exception> owned(e);
    p.terminate();
    *timedOut = true;
    return false;
  }
  // The end of output leaves `timedOut` untouched, so callers set it to false before their loop.
  return *line != nullptr;
}

// growisofs ends with 128 + errno (or errno) when it fails.
void checkGrowisofsResult(Process& p) {
  int result = p.getResult();
  if (!GrowisofsOutput::failed(result)) return;
  // The exception text does not carry the number, so it is written to the log first.
  theLog().write(Log::kError, String::tmp.append("result of growisofs = ")->append(result));
  throw new Exception("growisofs failed");
}

void applyEvent(BurnConnection& c, WriterStatus& status, const GrowisofsOutput::Event& e) {
  if (e.trayReloaded) c.trayReload = false;
  // A lead-out event also carries writerPercent 0, so this branch comes first to change the state
  // along with the percent. In other events -1 keeps the last percent.
  if (e.fixating) {
    status.percent = 0;
    status.state = WriterStatus::kFixating;
  } else if (e.writerPercent >= 0) {
    status.percent = e.writerPercent;
  }
  for (const std::string& hint : e.hints) c.sendLine("HINT", "%s", hint.c_str());
  if (e.mbInUse >= 0) theLog().write(Log::kState, String::tmp.append(e.mbInUse)->append(" MB already in use"));
  if (e.extentsWrittenMB >= 0) {
    theLog().write(Log::kState,
                   String::tmp.append("mkisofs extentsWritten = ")->append(e.extentsWrittenMB)->append(" MB"));
  }
}

}  // namespace

namespace DvdWriting {

void writeDVD(BurnConnection& c) {
  BurnConnection::SessionView session;
  if (!c.sessionView(&session) || session.tracks.empty()) throw new Exception("empty session");
  const std::string& first = session.tracks[0];
  // growisofs would write an audio track as if it were a disc image.
  if (!isDirectory(first) && first.find(".iso") == std::string::npos) {
    throw new Exception("audio tracks cannot be written to a DVD");
  }
  const String& type = c.medium.mediumType;
  // The format option forces a format whatever the disc's type; otherwise only a rewritable disc
  // with blankState 1 is formatted. Both stand outside the retry loop, so a busy drive does not
  // cause a second format.
  if (c.options.format) {
    run_DVDplusRW_format(c, true);
  } else if (c.medium.blankState == 1 && (type.equals("DVD+RW") || type.equals("DVD-RW"))) {
    run_DVDplusRW_format(c, false);
  }
  for (int attempt = 1;; attempt++) {
    try {
      // Each attempt resets the status and the capacity figures. Only DriveBusy is caught here; a
      // timeout or a drive error ends the write at once.
      growisofs(c);
      return;
    } catch (GrowisofsOutput::DriveBusy* e) {
      std::unique_ptr<Exception> owned(e);
      // Another program may hold the drive for a moment (a desktop's automounter).
      if (attempt >= kOpenAttempts) throw owned.release();
      theLog().write(Log::kState, String::tmp.append(owned->text())->append(", trying again"));
    }
  }
}

void growisofs(BurnConnection& c) {
  Config& config = Config::instance();
  int32_t writer = c.heldWriter();
  WriterStatus& status = WriterStatus::entry(writer);
  status.fifo = 100;
  status.percent = 0;
  status.state = WriterStatus::kWriting;
  // Starts from the full DVD size; parseLine lowers currentBlocks later when a line shows that the
  // disc already holds data.
  GrowisofsOutput::setDvdCapacity(&c.medium);
  c.burnStart = time(nullptr);
  c.sendLine("HINT", "%s", "growisofs started");
  BurnConnection::SessionView session;
  if (!c.sessionView(&session) || session.tracks.empty()) throw new Exception("empty session");
  const std::string& first = session.tracks[0];
  theLog().write(Log::kRequest, String::tmp.append("ServerPro::growisofs ")->append(first));
  bool data = isDirectory(first);

  DvdToolArgs::WriteInput in;
  in.rawDevice = rawDevice(c);
  if (!data) in.imageFile = first;
  in.blankTOC = c.options.blankTOC != 0;
  in.format = c.options.format != 0;
  in.discBlank = c.medium.blankState == 1;
  // The option alone is not enough: the track must be a directory that holds VIDEO_TS. Trimming
  // makes "/data/film/" give "/data/film/VIDEO_TS".
  in.dvdVideo = c.options.DVDVideo != 0 && data && isDirectory(withoutTrailingSlashes(first) + "/VIDEO_TS");
  in.dryRun = dryRun(c);
  in.speed = c.options.speed;

  Process p(config.getToolPath("growisofs"));
  addArgs(p, DvdToolArgs::growisofsWrite(in));
  // For this child only: the server's own environment is shared by all its threads.
  p.setEnv(MkisofsInterface::kGrowisofsVariable, MkisofsInterface::path());
  if (data) {
    // This appends the mkisofs options to the growisofs ones already in `p`, so addArgs must come
    // first. It also sets the trace file and starts the process, which startTraced does for an
    // image file.
    ImageCreation::startMkisofs(c, p, false, false);
  } else {
    startTraced(c, p);
  }

  GrowisofsOutput output(in.rawDevice, &c.medium);
  const JobTimes& times = JobTimes::get();
  const char* line = nullptr;
  bool timedOut = false;
  // The limit is chosen anew before each read, so the line that announces the lead-out already
  // changes the wait for the next one.
  while (nextLine(p, output.inLeadOut() ? times.leadOutSilence : times.dvdSilence, &line, &timedOut)) {
    c.sendLine("MKISOFS", "%s", line);
    // parseLine throws on an error report, by which time the client has received the line; the
    // capacity hint and the result check below are then skipped.
    applyEvent(c, status, output.parseLine(line));
  }
  // Silence while data is written is a hang; a long lead-out is common, and the disc
  // may be complete, but a run that had to be stopped is no proof of it.
  if (timedOut && !output.inLeadOut()) throw new Exception("growisofs timeout");
  const MediumInfo& m = c.medium;
  // Sent before the result is checked, so the client also gets the figures of a run that ends with
  // a failing result.
  c.sendLine("HINT", "%s", GrowisofsOutput::capacityHint(m).c_str());
  theLog().writef(Log::kVerbose, "blocks0 = %lld, blocks1 = %lld, blocks2 = %lld",
                  static_cast<long long>(m.totalBlocks), static_cast<long long>(m.currentBlocks),
                  static_cast<long long>(m.remainingBlocks));
  // After silence in the lead-out, this check alone decides whether the write failed.
  checkGrowisofsResult(p);
}

void run_DVDplusRW_format(BurnConnection& c, bool force) {
  Config& config = Config::instance();
  WriterStatus& status = WriterStatus::entry(c.heldWriter());
  status.fifo = 100;
  status.percent = 0;
  status.state = WriterStatus::kWriting;
  c.burnStart = time(nullptr);
  c.sendLine("HINT", "%s", "dvd-format started");
  theLog().write(Log::kRequest, "ServerPro::run_DVDplusRW_format");
  Process p(config.getToolPath("dvd+rw-format"));
  addArgs(p, DvdToolArgs::dvdFormat(rawDevice(c), force));
  startTraced(c, p);
  const char* line = nullptr;
  bool timedOut = false;
  while (nextLine(p, JobTimes::get().dvdSilence, &line, &timedOut)) {
    c.sendLine("MKISOFS", "%s", line);
    double percent = 0;
    if (GrowisofsOutput::parseFormatLine(line, &percent)) {
      c.sendLine("HINT", "percentDone %f", percent);
      // The hint keeps the fraction, the status takes the integer part: 12.7 is sent as 12.700000
      // and stored as 12.
      status.percent = GrowisofsOutput::wholePercent(percent);
    }
  }
  if (timedOut) throw new Exception("run_DVDplusRW_format timeout");
  // dvd+rw-format formats in a child of its own and says nothing by its result.
  int result = p.getResult();
  if (result != 0) theLog().write(Log::kError, String::tmp.append("result of dvd+rw-format = ")->append(result));
}

void run_cdrecordBlank(BurnConnection& c, const char* type) {
  // Without a requested medium the disc's own type decides: cdrecord cannot blank a DVD.
  const String& requested = c.options.requestedMedium;
  // A requested medium wins over the disc's own type, even when the two differ.
  const String& kind = requested.length() > 0 ? requested : c.medium.mediumType;
  if (!kind.equals("DVD-RW") && !kind.equals("DVD+RW")) {
    CdWriting::run_cdrecordBlank(c, type);
    return;
  }
  Config& config = Config::instance();
  WriterStatus& status = WriterStatus::entry(c.heldWriter());
  status.fifo = 100;
  status.percent = 0;
  status.state = WriterStatus::kBlanking;
  GrowisofsOutput::setDvdCapacity(&c.medium);
  c.burnStart = time(nullptr);
  c.sendLine("HINT", "%s", "growisofs started");
  theLog().write(Log::kRequest, String::tmp.append("DVDplusRW::run_cdrecordBlank ")->append(type));
  bool all = std::strcmp(type, "all") == 0;
  // Only a blank other than "all" needs the directory. It is checked before the tool starts, so a
  // refusal leaves the disc untouched.
  std::string emptyDir = all ? std::string() : blankDirectory(config.homeDir);
  Process p(config.getToolPath("growisofs"));
  addArgs(p, DvdToolArgs::growisofsBlank(rawDevice(c), type, emptyDir, dryRun(c), c.options.speed));
  // The empty file system of a quick blank is made by mkisofs.
  p.setEnv(MkisofsInterface::kGrowisofsVariable, MkisofsInterface::path());
  startTraced(c, p);
  GrowisofsOutput output(rawDevice(c), &c.medium);
  const char* line = nullptr;
  bool timedOut = false;
  while (nextLine(p, JobTimes::get().dvdSilence, &line, &timedOut)) {
    c.sendLine("MKISOFS", "%s", line);
    // parseBlankLine reports progress only and does not throw on error lines, so a failed blank
    // shows up in the timeout or the exit result below.
    applyEvent(c, status, output.parseBlankLine(line));
  }
  if (timedOut) throw new Exception("growisofs timeout");
  checkGrowisofsResult(p);
}

std::string blankDirectory(const std::string& homeDir) {
  std::string path = withoutTrailingSlashes(homeDir) + "/blank";
  struct stat st = {};
  // lstat describes a link itself, so a link named "blank" fails the directory test below even if
  // it leads to a directory.
  if (::lstat(path.c_str(), &st) != 0) {
    // Errors other than a missing entry are final. EEXIST is accepted because someone else may
    // create the entry between the two calls; the second lstat then fetches what is really there
    // for the checks below.
    if (errno != ENOENT || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) || ::lstat(path.c_str(), &st) != 0) {
      throw new Exception("cannot create the directory %s", path.c_str());
    }
  }
  // The mask 077 covers the group and other bits: mode 0700 passes, while 0750 leaves 050 and is
  // refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    throw new Exception("%s is not a private directory of the server", path.c_str());
  }
  // The unique_ptr closes the directory stream also when the throw in the loop leaves the
  // function.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) throw new Exception("cannot read the directory %s", path.c_str());
  while (const struct dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      throw new Exception("%s is not empty", path.c_str());
    }
  }
  return path;
}

}  // namespace DvdWriting
