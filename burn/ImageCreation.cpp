// ImageCreation: the mkisofs size and image runs, and the preparer text of a disc.
#include "burn/ImageCreation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "burn/BurnConnection.h"
#include "burn/JobTimes.h"
#include "burn/MediumInspection.h"
#include "burn/MkisofsInterface.h"
#include "burn/Process.h"
#include "burn/WriterStatus.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "sim/SimDirectory.h"

namespace {

std::string formatTime(time_t t, const char* format) {
  struct tm local = {};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

int64_t fileSize(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool isDirectory(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the image arguments are made of.
struct MkisofsInput {
  bool printSize = false;
  std::string configuredArgs;
  std::string bootImage;  // relative to the data track, "" for none
  int64_t bootImageSize = 0;
  bool HFS = false;
  bool Joliet = false;
  bool RockRidge = false;
  std::string outputFile;  // "" on the fly
  std::string volumeID;
  std::string preparer;
  std::string publisher;
  int64_t sessionStart = -1;  // with nextWritable: "-C"
  int64_t nextWritable = -1;
  std::string previousSession;  // "-M", "" for none
  std::string defaultFilesDir;  // "" for none
};

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string cutUTF8(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  text.resize(end);
  return text;
}

std::vector<std::string> mkisofsArguments(const MkisofsInput& in) {
  std::vector<std::string> args;
  if (in.printSize) args.emplace_back("-print-size");
  size_t start = 0;
  const std::string& words = in.configuredArgs;
  while (start < words.size()) {
    size_t end = words.find_first_of(" \t", start);
    if (end == std::string::npos) end = words.size();
    if (end > start) args.push_back(words.substr(start, end - start));
    start = end + 1;
  }
  if (!in.bootImage.empty()) {
    args.emplace_back("-eltorito-boot");
    // A path that begins with "-" must not be read as an option.
    args.push_back(in.bootImage[0] == '-' ? "./" + in.bootImage : in.bootImage);
    int64_t size = in.bootImageSize;
    if (size == 1228800 || size == 1474560 || size == 2949120) {
    } else if (size >= 10485760) {
      args.emplace_back("-hard-disk-boot");
    } else {
      args.emplace_back("-no-emul-boot");
    }
  }
  if (in.HFS) args.emplace_back("-hfs");
  if (in.Joliet) args.emplace_back("-joliet");
  args.emplace_back("-follow-links");
  args.emplace_back("-full-iso9660-filenames");
  if (in.RockRidge) args.emplace_back("-rational-rock");
  args.emplace_back("-verbose");
  args.emplace_back("-gui");
  if (!in.outputFile.empty()) {
    args.emplace_back("-o");
    args.push_back(in.outputFile);
  }
  std::string volume = in.volumeID;
  if (in.HFS) std::replace(volume.begin(), volume.end(), ':', '_');
  if (!volume.empty() && volume[0] == '-') volume[0] = '_';
  args.emplace_back("-volid");
  args.push_back(cutUTF8(volume, 32));
  args.emplace_back("-p");
  args.push_back(cutUTF8(in.preparer, 128));
  args.emplace_back("-P");
  args.push_back(cutUTF8(in.publisher, 128));
  if (in.nextWritable > 0) {
    args.emplace_back("-C");
    args.push_back(std::to_string(in.sessionStart) + "," + std::to_string(in.nextWritable));
    if (!in.previousSession.empty()) {
      args.emplace_back("-M");
      args.push_back(in.previousSession);
    }
  }
  if (!in.defaultFilesDir.empty()) args.push_back(in.defaultFilesDir);
  args.emplace_back(".");
  return args;
}

}  // namespace

namespace ImageCreation {

std::string previousSessionSource(int32_t writer) {
  Config& config = Config::instance();
  const std::string& dev = config.writerTable[writer].dev;
  if (!config.getActiveBoolean("simulation")) return dev;
  // Debian's mkisofs cannot read a previous session through a drive address; the
  // simulated drive keeps its disc in a file laid out like the device.
  std::string medium = SimDirectory::mediumFile(dev);
  return medium.empty() ? dev : medium;
}

void startMkisofs(BurnConnection& c, Process& mkisofs, bool printSize, bool separateStderr) {
  Config& config = Config::instance();
  int32_t writer = c.heldWriter();
  BurnConnection::SessionView session;
  if (!c.sessionView(&session) || session.tracks.empty()) throw new Exception("empty session");
  const std::string& dataTrack = session.tracks[0];
  MediumInfo& m = c.medium;
  bool cd = m.mediumType.startsWith("CD-R");
  if ((m.sessionStart < 0 || m.nextWritableAddress < 0) && m.blankState != 1 && cd) {
    MediumInspection::readMsinfo(c);
  }
  TmpString trace(c.nextTraceFileName());
  mkisofs.setTraceFile(trace->toCString());

  MkisofsInput in;
  in.printSize = printSize;
  in.configuredArgs = config.getActiveValue("mkisofsArgs").str();
  in.bootImage = c.options.bootImage.str();
  if (!in.bootImage.empty()) {
    std::string boot = dataTrack + "/" + in.bootImage;
    while (boot.size() > 1 && boot.back() == '/') boot.pop_back();
    in.bootImageSize = fileSize(boot);
  }
  in.HFS = c.options.HFS != 0;
  in.Joliet = c.options.Joliet != 0;
  in.RockRidge = c.options.RockRidge != 0;
  if (!config.imageOnTheFly && !c.options.requestedMedium.startsWith("DVD")) {
    in.outputFile = config.writerTable[writer].imageFile;
  }
  in.volumeID = c.options.volumeID.length() > 0 ? c.options.volumeID.str() : formatTime(time(nullptr), "%Y-%m-%d %H:%M");
  TmpString preparer(c.makePreparer(String::tmp.append("TRVserver Pro 2.6.4c")));
  in.preparer = preparer->str();
  in.publisher = formatTime(c.connectTime(), "%Y%m%d %H:%M:%S") + ", User: " + c.requesterUser() +
                 ", Org: " + config.organization;
  if (m.nextWritableAddress > 0 && cd) {
    in.sessionStart = m.sessionStart;
    in.nextWritable = m.nextWritableAddress;
    if (!c.options.blankTOC && !c.options.hideContents) in.previousSession = previousSessionSource(writer);
  }
  std::string defaults = config.defaultFilesDir;
  while (defaults.size() > 1 && defaults.back() == '/') defaults.pop_back();
  struct stat st = {};
  if (!defaults.empty() && ::stat(defaults.c_str(), &st) == 0) in.defaultFilesDir = defaults;
  for (const std::string& argument : mkisofsArguments(in)) mkisofs.addArg("%s", argument.c_str());
  mkisofs.logArgs();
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
  theLog().write(2, String::tmp.append("Server::run_mkisofs ")->append(session.name));
  bool sizeOnly = config.imageOnTheFly;
  Process mkisofs(MkisofsInterface::path());
  // Standard error joins standard output: the size run prints the bare extent count
  // on standard output and its messages on standard error.
  startMkisofs(c, mkisofs, sizeOnly, false);
  try {
    while (const char* line = mkisofs.readLine(JobTimes::get().silence)) {
      c.sendLine("MKISOFS", "%s", line);
      double number = 0;
      MkisofsInterface::LineKind kind = MkisofsInterface::parseLine(line, &number);
      switch (kind) {
        case MkisofsInterface::kTotalExtents:
          c.medium.imageExtents = static_cast<int64_t>(number);
          break;
        case MkisofsInterface::kExtentsWritten:
          c.medium.imageKilobytes = static_cast<int64_t>(number) * 2;
          theLog().writef(5, "mkisofs extentsWritten = %lld MB", static_cast<long long>(c.medium.imageKilobytes / 1024));
          break;
        case MkisofsInterface::kKilobytes:
          c.sendLine("HINT", "KByte %lld", static_cast<long long>(number) * 2);
          break;
        case MkisofsInterface::kPercent:
          c.sendLine("HINT", "percentDone %f", number);
          status.percent = static_cast<int32_t>(number);
          break;
        case MkisofsInterface::kNumber:
          // "-print-size" alone on standard output: the extent count as a bare number.
          if (sizeOnly && line[std::strspn(line, "0123456789")] == '\0') c.medium.imageExtents = static_cast<int64_t>(number);
          break;
        default:
          break;
      }
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    if (!owned->message.equals("timeout")) throw new Exception("%s", owned->text());
    mkisofs.terminate();
    throw new Exception("mkisofs timeout");
  }
  if (mkisofs.getResult() != 0) throw new Exception("can't make CD-image");
}

bool readISOHeader(BurnConnection& c) {
  theLog().write(5, "Server::readISOHeader() start");
  Config& config = Config::instance();
  Process verify(config.getToolPath("verify"));
  TmpString trace(c.nextTraceFileName());
  verify.setTraceFile(trace->toCString());
  verify.addArg("-readISOHeader");
  verify.addArg("%lld", static_cast<long long>(c.medium.sessionStart < 0 ? 0 : c.medium.sessionStart));
  verify.addArg("%s", config.writerTable[c.heldWriter()].writerRawDevice.c_str());
  verify.start(nullptr, false);
  static const char kPrefix[] = "preparer ID = ";
  bool found = false;
  try {
    while (const char* line = verify.readLine(JobTimes::get().silence)) {
      if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) == 0) {
        c.medium.preparerText.assign(line + sizeof kPrefix - 1);
        found = true;
      }
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    verify.terminate();
    found = false;
  }
  int result = verify.getResult();
  theLog().write(5, "Server::readISOHeader() end");
  // A disc whose header cannot be read must not pass for one without a key.
  return found && result == 0;
}

}  // namespace ImageCreation
