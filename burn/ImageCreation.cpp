// ImageCreation: the mkisofs size and image runs, and the preparer text of a disc.
#include "burn/ImageCreation.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "burn/ImageNames.h"
#include "burn/JobTimes.h"
#include "burn/MediumInspection.h"
#include "burn/MkisofsArgs.h"
#include "burn/MkisofsInterface.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/TimeoutException.h"
#include "proc/Process.h"
#include "proc/WriterStatus.h"

namespace {

// Runs mkisofs for an image or its size, and the verify tool for facts about a disc, reading the
// output line by line. startMkisofs is the shared core: it gathers client options, configuration
// and medium figures into one input record, adds the arguments to the caller's Process and starts
// it in the data track's directory. run_mkisofs passes a Process of its own and reads the output;
// a DVD write passes its growisofs Process and reads the output itself. previousSessionSource and
// readISOHeader turn a failed read of verify's output into a fallback or a false result.
bool isDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the image's names must be fit for: the store's character set and the trees
// the client asked for.
ImageNames::Rules nameRules(const BurnConnection& c) {
  ImageNames::Rules rules;
  rules.utf8 = Config::instance().getActiveBoolean(ConfigKey::useUTF8);
  rules.joliet = c.options.Joliet != 0;
  rules.hfs = c.options.HFS != 0;
  return rules;
}

}  // namespace

namespace ImageCreation {

void checkNames(BurnConnection& c) {
  BurnConnection::SessionView session;
  // Only a data session has names to check, so a missing session or a first track that is no
  // directory returns without an error; startMkisofs is what throws on an empty session.
  if (!c.sessionView(&session) || session.tracks.empty() || !isDirectory(session.tracks[0])) return;
  ImageNames::Rules rules = nameRules(c);
  ImageNames::checkTree(session.tracks[0], rules);
  // The default files are checked by the same rules as the client's tree, since startMkisofs
  // passes their directory to mkisofs too.
  ImageNames::checkTree(MkisofsArgs::existingPath(Config::instance().defaultFilesDir), rules);
  ImageNames::checkText("volume ID", c.options.volumeID.str(), rules);
  ImageNames::checkText("write protection key", c.options.writeKey.str(), rules);
}

std::string previousSessionSource(int32_t writer) {
  Config& config = Config::instance();
  const std::string& dev = config.writers()[writer].dev;
  // Outside the simulation the configured drive address is the answer and no tool is run.
  if (!config.getActiveBoolean(ConfigKey::simulation)) return dev;
  // Debian's mkisofs cannot read a previous session through a drive address; a
  // simulated drive keeps its disc in a file laid out like the device, which the
  // simulation's disc reader names.
  Process verify(config.getToolPath("verify"));
  verify.addArg("-imagePath");
  verify.addArg("%s", dev.c_str());
  verify.start(nullptr, false);
  static const char kPrefix[] = "image path = ";
  std::string path;
  try {
    while (const char* line = verify.readLine(JobTimes::get().silence)) {
      // sizeof counts the closing zero byte, hence the - 1: the prefix is 13 characters long, and
      // the path begins right after it. If several lines match, the last one wins.
      if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) == 0) path = line + sizeof kPrefix - 1;
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kState, String::tmp.append("verify -imagePath: ")->append(owned->message));
    verify.terminate();
    // A path read before the failure is dropped, so the function falls back to the drive address.
    path.clear();
  }
  // The path counts only if verify also ended with 0; in every other case the drive address is
  // returned.
  return verify.getResult() == 0 && !path.empty() ? path : dev;
}

void startMkisofs(BurnConnection& c, Process& mkisofs, bool printSize, bool separateStderr) {
  Config& config = Config::instance();
  int32_t writer = c.heldWriter();
  BurnConnection::SessionView session;
  if (!c.sessionView(&session) || session.tracks.empty()) throw new Exception("empty session");
  const std::string& dataTrack = session.tracks[0];
  MediumInfo& m = c.medium;
  // The prefix matches both "CD-R" and "CD-RW", but no DVD type.
  bool cd = m.mediumType.startsWith("CD-R");
  // A negative address means it is not known yet. It is read only for a CD that is not blank, and
  // before the input record below is filled: `m` refers to c.medium, so new values there are seen
  // by the lines that follow.
  if ((m.sessionStart < 0 || m.nextWritableAddress < 0) && m.blankState != 1 && cd) {
    MediumInspection::readMsinfo(c);
  }
  TmpString trace(c.nextTraceFileName());
  mkisofs.setTraceFile(trace->toCString());

  MkisofsArgs::Input in;
  in.printSize = printSize;
  in.configuredArgs = config.getActiveValue(ConfigKey::mkisofsArgs).str();
  ImageNames::Rules rules = nameRules(c);
  in.inputCharset = ImageNames::inputCharset(rules);
  in.bootImage = c.options.bootImage.str();
  // The size is looked up only when a boot image is named, and relative to the data track.
  if (!in.bootImage.empty()) in.bootImageSize = MkisofsArgs::bootImageSize(dataTrack, in.bootImage);
  in.hfs = c.options.HFS != 0;
  in.joliet = c.options.Joliet != 0;
  in.rockRidge = c.options.RockRidge != 0;
  in.imageOnTheFly = config.imageOnTheFly;
  // A DVD gets its image from growisofs's pipe, never from an image file, also when
  // the client did not name the medium.
  in.requestedMedium = m.mediumType.startsWith("DVD") ? m.mediumType.str() : c.options.requestedMedium.str();
  in.imageFile = config.writers()[writer].imageFile;
  in.volumeId = c.options.volumeID.str();
  in.now = time(nullptr);
  TmpString preparer(c.makePreparer(String::tmp.append(MkisofsArgs::kProduct)));
  in.preparer = preparer->str();
  in.connectTime = c.connectTime();
  in.user = c.requesterUser();
  in.organization = config.organization;
  if (rules.utf8) {
    // Nobody can correct these texts where a job fails on them.
    in.user = ImageNames::repairedUtf8(in.user);
    in.organization = ImageNames::repairedUtf8(in.organization);
  }
  in.mediumType = m.mediumType.str();
  in.sessionStart = m.sessionStart;
  in.nextWritableAddress = m.nextWritableAddress;
  in.blankTOC = c.options.blankTOC != 0;
  in.hideContents = c.options.hideContents != 0;
  // A CD whose next writable address is above 0 already holds a session, so its source is handed
  // to mkisofs. A DVD gets none here.
  if (m.nextWritableAddress > 0 && cd) in.previousSession = previousSessionSource(writer);
  in.defaultFilesDir = MkisofsArgs::existingPath(config.defaultFilesDir);
  MkisofsArgs::addTo(mkisofs, in);
  mkisofs.logArgs();
  // Checked before the start, because the track serves as the working directory of the child. The
  // arguments are logged by then, which helps to trace the failure.
  if (!isDirectory(dataTrack)) throw new Exception("can't make CD-image");
  mkisofs.start(dataTrack.c_str(), separateStderr);
}

void run_mkisofs(BurnConnection& c) {
  Config& config = Config::instance();
  WriterStatus& status = WriterStatus::entry(c.heldWriter());
  status.percent = 0;
  status.state = WriterStatus::kCreatingImage;
  BurnConnection::SessionView session;
  c.sessionView(&session);
  theLog().write(Log::kState, String::tmp.append("Server::run_mkisofs ")->append(session.name));
  // With images made on the fly this run only asks for the size; otherwise it creates the image
  // itself.
  bool sizeOnly = config.imageOnTheFly;
  Process mkisofs(MkisofsInterface::path());
  // Standard error joins standard output: the size run prints the bare extent count
  // on standard output and its messages on standard error.
  startMkisofs(c, mkisofs, sizeOnly, false);
  try {
    while (const char* line = mkisofs.readLine(JobTimes::get().silence)) {
      c.sendLine("MKISOFS", "%s", line);
      int64_t extents = 0;
      if (sizeOnly && MkisofsInterface::parsePrintSize(line, &extents)) {
        // The bare count is stored and the line is done, so it is not read again as an ordinary
        // message. The client has received it already.
        c.medium.imageExtents = extents;
        continue;
      }
      MkisofsInterface::Message message = MkisofsInterface::readMessage(line);
      // A run that makes the image reports its extents in a message, which fills the same field as
      // the size run.
      if (message.kind == MkisofsInterface::kTotalExtents) c.medium.imageExtents = message.extents;
      if (message.kind == MkisofsInterface::kExtentsWritten) {
        c.medium.imageKilobytes = message.kilobytes;
        theLog().writef(Log::kDetail, "mkisofs extentsWritten = %lld MB",
                        static_cast<long long>(message.kilobytes / 1024));
      }
      if (message.kind == MkisofsInterface::kPercent) status.percent = message.wholePercent;
      std::string hint = MkisofsInterface::hintText(message);
      if (!hint.empty()) c.sendLine("HINT", "%s", hint.c_str());
    }
  } catch (TimeoutException* e) {
    std::unique_ptr<Exception> owned(e);
    mkisofs.terminate();
    throw new Exception("mkisofs timeout");
  }
  if (mkisofs.getResult() != 0) throw new Exception("can't make CD-image");
}

bool readISOHeader(BurnConnection& c) {
  theLog().write(Log::kDetail, "Server::readISOHeader() start");
  Config& config = Config::instance();
  Process verify(config.getToolPath("verify"));
  TmpString trace(c.nextTraceFileName());
  verify.setTraceFile(trace->toCString());
  verify.addArg("-readISOHeader");
  // An unknown session start is negative and is replaced by 0, the start of the disc.
  verify.addArg("%lld", static_cast<long long>(c.medium.sessionStart < 0 ? 0 : c.medium.sessionStart));
  verify.addArg("%s", config.writers()[c.heldWriter()].writerRawDevice.c_str());
  verify.start(nullptr, false);
  static const char kPrefix[] = "preparer ID = ";
  bool found = false;
  try {
    while (const char* line = verify.readLine(JobTimes::get().silence)) {
      if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) == 0) {
        // The text is stored as soon as it is seen, even if the run fails afterwards, so callers
        // have to go by the return value and not by the field.
        c.medium.preparerText.assign(line + sizeof kPrefix - 1);
        found = true;
      }
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kRequest, String::tmp.append("Server::readISOHeader(): ")->append(owned->message));
    verify.terminate();
    // The line may have been found before the exception, so the flag is taken back.
    found = false;
  }
  int result = verify.getResult();
  theLog().write(Log::kDetail, "Server::readISOHeader() end");
  // A disc whose header cannot be read must not pass for one without a key.
  return found && result == 0;
}

}  // namespace ImageCreation
