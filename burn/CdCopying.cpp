// CdCopying: the cdrdao and cdrecord copy runs.
#include "burn/CdCopying.h"

#include <ctime>
#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "burn/Cdrdao.h"
#include "burn/Cdrecord.h"
#include "burn/CdrecordArgs.h"
#include "burn/CdWriting.h"
#include "burn/JobTimes.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/TimeoutException.h"
#include "proc/WriterStatus.h"

namespace {

// Runs one CD-to-CD copy with an external tool and reports its progress to the client. Both runs
// look up the reserved reader, reset the held writer's shared status entry, build the argument
// list, start the tool with a trace file and then read its output line by line until a null line;
// only then is the exit result fetched and judged. Parsing happens inside the tool object's own
// readLine, so its getters describe the line just returned. Failures leave as thrown exception
// pointers.
const WriterEntry& reader(const BurnConnection& c) {
  if (c.readerIndex == BurnConnection::kNoDrive) throw new Exception("no reader reserved");
  return Config::instance().writers()[c.readerIndex];
}

// Either switch is enough: a client that asks for a real write still gets a simulated one while
// the configuration's laser is off.
bool simulate(const BurnConnection& c) { return c.options.laserOff != 0 || !Config::instance().laser; }

// All arguments must have been added before this call, since it logs them and starts the tool at
// once.
void startTraced(BurnConnection& c, Process& p) {
  p.logArgs();
  TmpString trace(c.nextTraceFileName());
  p.setTraceFile(trace->toCString());
  p.start(nullptr, false);
}

// The next line of a copy run, null at its end. Waits a second at a time so that the
// client's cancel is heard while the tool works; stops the tool on a cancel or on
// the silence limit and throws.
const char* nextLine(BurnConnection& c, Process& p, const char* tool) {
  const int32_t limit = JobTimes::get().copySilence;
  // The count starts at 0 on each call, so only an unbroken silence reaches the limit: with a
  // limit of 60, the 60th quiet second in a row ends the run.
  for (int32_t silent = 0;;) {
    try {
      // The call is virtual: the tool's override parses the line before it comes back here.
      return p.readLine(1);
    } catch (TimeoutException* e) {
      // A second without a line: the client and the silence limit are looked at.
      std::unique_ptr<Exception> owned(e);
    }
    if (c.cancelRequested()) {
      p.terminate();
      throw new Exception("copy cancelled");
    }
    if (++silent >= limit) {
      p.terminate();
      throw new Exception("%s timeout", tool);
    }
  }
}

// The status entry outlives a job, so the figures the previous one left are overwritten before the
// tool starts.
void startStatus(BurnConnection& c, const char* logLine) {
  c.burnStart = time(nullptr);
  WriterStatus& status = WriterStatus::entry(c.heldWriter());
  status.fifo = 100;
  status.percent = 0;
  status.state = WriterStatus::kWriting;
  theLog().write(Log::kVerbose, logLine);
}

}  // namespace

namespace CdCopying {

void run_cdrdaoCopy(BurnConnection& c) {
  Config& config = Config::instance();
  const WriterEntry& source = reader(c);
  startStatus(c, "Server::run_cdrdaoCopy");
  WriterStatus& status = WriterStatus::entry(c.heldWriter());
  Cdrdao cd(&c.medium);
  for (const std::string& a :
       Cdrdao::copyArguments(config.getActiveValue(ConfigKey::cdrdaoArgs).str(), simulate(c), CdWriting::speedOf(c),
                             source.dev, config.writers()[c.heldWriter()].dev)) {
    cd.addArg("%s", a.c_str());
  }
  startTraced(c, cd);
  while (const char* line = nextLine(c, cd, "cdrdao")) {
    c.sendLine("CDRECORD", "%s", line);
    // Every line goes to the client, but only progress lines carry new figures for the hint and
    // the status.
    if (!cd.progressLine()) continue;
    c.sendLine("HINT", "Track 01: %lld of %lld", static_cast<long long>(cd.mbWritten()),
               static_cast<long long>(cd.mbTotal()));
    status.percent = CdrecordArgs::writePercent(cd.mbWritten(), cd.mbTotal());
    status.fifo = cd.buffer();
  }
  int result = cd.getResult();
  if (result != 0) {
    theLog().write(Log::kError, String::tmp.append("result of cdrdao = ")->append(result));
    // The tool's text is passed as an argument, not as the format, so a percent sign in it does no
    // harm.
    throw new Exception("%s", cd.lastError() != nullptr ? cd.lastError() : "cdrdao copy failed");
  }
}

void run_cdrecordCopy(BurnConnection& c) {
  Config& config = Config::instance();
  const WriterEntry& source = reader(c);
  startStatus(c, "Server::run_cdrecordCopy");
  int32_t writer = c.heldWriter();
  CdrecordArgs::WriteInput in;
  in.configuredArgs = config.getActiveValue(ConfigKey::cdrecordArgs).str();
  // Needs both the configured wish and the flag held for this writer.
  in.burnFree = config.getActiveBoolean(ConfigKey::useBurnFree) && WriterStatus::entry(writer).burnFree.load();
  in.dummy = simulate(c);
  in.gracetime = CdWriting::gracetimeArgument();
  in.multi = c.options.closeCD == 0;
  in.speed = CdWriting::speedOf(c);
  Cdrecord cd(writer, &c.medium);
  for (const std::string& a : CdrecordArgs::copyArguments(in, source.writerRawDevice)) cd.addArg("%s", a.c_str());
  startTraced(c, cd);
  while (const char* line = nextLine(c, cd, "cdrecord")) CdWriting::relayLine(c, cd, line);
  if (cd.getResult() != 0) throw cd.failure();
  // The parser sets singleSession from cdrecord's "Starting to write" line, so it is read after
  // the run.
  if (c.medium.singleSession) c.sendLine("HINT", "%s", "CD was closed");
}

}  // namespace CdCopying
