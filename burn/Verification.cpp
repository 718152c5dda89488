// Verification: TRVverify's call, its output and the client's cancel.
#include "burn/Verification.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "burn/JobTimes.h"
#include "burn/MediumInspection.h"
#include "burn/VerifyOutput.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "lang/Exception.h"
#include "lang/Integer.h"
#include "lang/Log.h"
#include "lang/TimeoutException.h"
#include "proc/Process.h"
#include "proc/WriterStatus.h"

namespace {

bool isDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The writer's CD read speed, 0 when none is set; a drive without the item gets one.
int32_t readSpeed(const std::string& deviceKey) {
  Config& config = Config::instance();
  std::string name = deviceKey + ".CD";
  if (config.findItem(name.c_str()) == nullptr) {
    try {
      config.table().addInteger(name.c_str(), 0);
    } catch (Exception* e) {
      // Another connection added it meanwhile.
      std::unique_ptr<Exception> owned(e);
    }
    return 0;
  }
  return config.getActiveInt(ConfigKey::named(name.c_str()));
}

}  // namespace

namespace Verification {

void verify(BurnConnection& c, bool fromMaster) {
  theLog().write(Log::kRequest, "Server::verify()");
  Config& config = Config::instance();
  // A write with the laser off left nothing to compare.
  if (c.options.laserOff != 0 || !config.laser) return;
  int32_t writer = c.heldWriter();
  std::string reference;
  bool directory = false;
  if (fromMaster) {
    if (c.readerIndex == BurnConnection::kNoDrive) throw new Exception("no reader reserved");
    reference = config.writers()[c.readerIndex].writerRawDevice;
  } else {
    BurnConnection::SessionView session;
    if (!c.sessionView(&session) || session.tracks.empty()) return;
    reference = session.tracks[0];
    directory = isDirectory(reference);
    // Audio tracks have no file system to compare.
    if (!directory && reference.find(".iso") == std::string::npos) return;
  }
  WriterStatus& status = WriterStatus::entry(writer);
  status.percent = 0;
  status.state = WriterStatus::kVerifying;
  c.sendLine("HINT", "%s", "verifying");
  if (c.trayReload) {
    // The drive must read the new disc, not what it kept from before the write.
    MediumInspection::eject(c);
    MediumInspection::loadTray(c);
  } else {
    c.trayReload = true;
  }

  Process p(config.getToolPath("verify"));
  int32_t speed = readSpeed(config.writers()[writer].deviceKey);
  if (speed > 0) p.addArg("maxSpeed=%d", speed);
  p.addArg("%s", reference.c_str());
  p.addArg("%s", config.writers()[writer].writerRawDevice.c_str());
  p.logArgs();
  TmpString trace(c.nextTraceFileName());
  p.setTraceFile(trace->toCString());
  p.start(nullptr, false);

  VerifyOutput output(&c.medium);
  const JobTimes& times = JobTimes::get();
  const int32_t logLevel = config.getActiveInt(ConfigKey::logLevel);
  bool cancelling = false;
  int32_t silent = 0;
  for (;;) {
    const char* line = nullptr;
    try {
      // A second at a time, so that the client's cancel is heard while the tool reads.
      line = p.readLine(1);
    } catch (TimeoutException* e) {
      std::unique_ptr<Exception> owned(e);
      if (++silent >= times.copySilence) {
        p.terminate();
        throw new Exception("TRVverify timeout");
      }
      if (!cancelling && c.cancelRequested()) {
        theLog().write(Log::kDetail, "cancelling TRVverify...");
        p.cancel();
        cancelling = true;
      }
      continue;
    }
    if (line == nullptr) break;
    silent = 0;
    VerifyOutput::Event e = output.parseLine(line);
    if (e.relay) c.sendLine("TRVverify", "%s", line);
    if (e.percent >= 0) {
      c.sendLine("HINT", "percentDone %d", e.percent);
      status.percent = e.percent;
    }
    if (e.difference && logLevel < Log::kDetail) theLog().write(Log::kState, line);
    if (!cancelling && c.cancelRequested()) {
      theLog().write(Log::kDetail, "cancelling TRVverify...");
      p.cancel();
      cancelling = true;
    }
  }
  std::string failure = output.failure(directory, p.getResult(), cancelling);
  if (!failure.empty()) throw new Exception("%s", failure.c_str());
}

}  // namespace Verification
