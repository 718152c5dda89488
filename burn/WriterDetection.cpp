// WriterDetection: bus scans, per-drive items, raw devices and the order of the writer table.
#include "burn/WriterDetection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "burn/CdrecordInterface.h"
#include "config/Config.h"
#include "config/ConfigError.h"
#include "config/ConfigItem.h"
#include "config/SystemUsers.h"
#include "lang/Exception.h"
#include "lang/Integer.h"
#include "lang/Log.h"
#include "proc/Process.h"

namespace {

// A tool that neither speaks nor ends would stop the whole load without a word.
constexpr int32_t kProbeTimeoutSeconds = 120;

// Returns the tool's next line, or null at the end of its output. Exceptions travel as pointers
// here, so the caught one is owned until its text has been copied into the new message, which
// names the command that was running.
const char* readProbeLine(Process& p, const char* what) {
  try {
    return p.readLine(kProbeTimeoutSeconds);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("%s timeout (%s)", what, owned->text());
  }
}

// Reads and drops what is left of the output, so that the caller can go on to getResult. The time
// limit still applies to each line.
void drain(Process& p, const char* what) {
  while (readProbeLine(p, what) != nullptr) {
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Writers announce themselves by these marks in their model names; the first hit
// decides, and a CD-ROM name never makes a writer.
bool looksLikeCdWriter(const std::string& model) {
  // This test has to come before the marks: "CD-ROM" contains "CD-R" and "CDROM" contains "CDR",
  // so plain readers would otherwise pass as writers.
  if (model.find("CDROM") != std::string::npos || model.find("CD-ROM") != std::string::npos) return false;
  static const char* const kMarks[] = {"CD-R", "CDR", "CR", "CW", "RW", "LTR", "MP-7", "PX-R", "PX-W", "CD-Writer"};
  for (const char* mark : kMarks) {
    if (model.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Writing media of the table, in the order of the media text.
constexpr int kWriteMedia[] = {WriterEntry::kCDR,   WriterEntry::kCDRW,     WriterEntry::kDVDR,
                               WriterEntry::kDVDRW, WriterEntry::kDVDplusR, WriterEntry::kDVDplusRW};

// Judges by the speeds in the entry, not by the model name. The read speed kCD is not in
// kWriteMedia, so a drive with nothing but a read speed is no writer.
bool canWrite(const WriterEntry& w) {
  for (int m : kWriteMedia) {
    if (w.speeds[m] > 0) return true;
  }
  return false;
}

// Skips the leading point of the suffix, ".CD-R" giving "CD-R". The result points into the static
// table and is not to be freed.
const char* mediumName(int medium) { return WriterEntry::kMediumSuffix[medium] + 1; }

// Creates the item when missing; an item the configuration file set keeps its value.
void ensureItem(Config& config, const std::string& name, int32_t value) {
  if (config.findItem(name.c_str()) != nullptr) return;
  config.table().addInteger(name.c_str(), value);
}

// The speeds the drive reports on its capabilities page; zeros when cdrecord cannot
// tell (an old drive, a failed run), and the fixed defaults serve instead.
CdrecordInterface::Speeds reportedSpeeds(Config& config, const std::string& dev) {
  CdrecordInterface::Speeds speeds;
  try {
    Process p(config.getToolPath("cdrecord"));
    CdrecordInterface::addCapabilities(p, dev);
    p.start(nullptr, false);
    while (const char* line = readProbeLine(p, "cdrecord -prcap")) CdrecordInterface::parseCapabilityLine(line, &speeds);
    // Figures parsed before a failed run ended are dropped too, so that the caller gets either a
    // complete report or the defaults.
    if (p.getResult() != 0) speeds = {};
  } catch (Exception* e) {
    // The exception ends here on purpose: a drive that cannot be asked is logged and still enters
    // the table, with default speeds.
    std::unique_ptr<Exception> owned(e);
    theLog().writef(Log::kState, "cdrecord dev=%s -prcap: %s", dev.c_str(), owned->text());
    speeds = {};
  }
  theLog().writef(Log::kRequest, "%s reports CD %dx read, CD %dx write, DVD %dx write", dev.c_str(), speeds.cdRead,
                  speeds.cdWrite, speeds.dvdWrite);
  return speeds;
}

// Spares a fully configured drive the -prcap run. One missing suffix is enough to ask; parseScan
// then creates all of them, so the same key is not asked again while its items exist.
bool missingItem(const Config& config, const std::string& deviceKey) {
  for (int m = 0; m < WriterEntry::kMediaCount; ++m) {
    if (config.findItem((deviceKey + WriterEntry::kMediumSuffix[m]).c_str()) == nullptr) return true;
  }
  return false;
}

// A key for the drive that no earlier entry has; false when the drive was already
// found through the plain scan and this is its ATAPI twin.
bool uniqueKey(const Config& config, int32_t count, const std::string& key, const std::string& dev,
               std::string* out) {
  // Numbering starts at 1 for each model: with "device.X-1" taken, a second drive of that model
  // becomes "device.X-2".
  int counter = 1;
  std::string candidate = key + "-1";
  for (int32_t i = 0; i < count; ++i) {
    const WriterEntry& other = config.writers()[i];
    if (other.deviceKey != candidate) continue;
    // rfind at position 0 is a prefix test. A drive entered as "0,0,0" and met again as
    // "ATAPI:0,0,0" with the same model text is rejected here, and `out` stays untouched. Two
    // drives that both come from the ATAPI scan get separate numbers instead.
    if (dev.rfind("ATAPI", 0) == 0 && other.dev.rfind("ATAPI", 0) != 0) return false;
    candidate = key + "-" + std::to_string(++counter);
    // The loop's increment turns this into 0, so the new candidate is compared with the whole
    // table again; an entry already passed may hold it. The loop ends because each restart raises
    // the counter and the table is finite.
    i = -1;
  }
  *out = candidate;
  return true;
}

// One bus scan; entries go after the ones already in the table.
void parseScan(Config& config, Process& p, const char* prefix) {
  // Starts at 0 for each scan because rawDevice counts the hd drives of the ATAPI scan apart from
  // the scd and sr nodes of the plain one.
  int32_t deviceIndex = 0;
  const bool dvd = config.getActiveBoolean(ConfigKey::DVDSupport);
  while (const char* line = readProbeLine(p, "cdrecord -scanbus")) {
    if (std::strstr(line, "CD-ROM") == nullptr && std::strstr(line, "WORM") == nullptr) continue;
    theLog().writef(Log::kRequest, "%s", line);
    CdrecordInterface::ScanLine scan;
    if (!CdrecordInterface::parseScanLine(line, &scan)) continue;
    // Builds the address cdrecord takes after "dev=": "0,1,0" in the plain scan, "ATAPI:0,1,0" in
    // the other. uniqueKey relies on this prefix to tell the two scans apart.
    std::string dev = prefix;
    if (*prefix != '\0') dev += ":";
    dev += std::to_string(scan.bus) + "," + std::to_string(scan.target) + "," + std::to_string(scan.lun);
    std::string key = "device." + scan.keyText;
    theLog().writef(Log::kDetail, "%s", key.c_str());

    // Read afresh for each line, since the previous drive may have raised it. It is both the
    // number of entries to compare with and the index of the new one.
    int32_t count = config.writers().count.load();
    std::string deviceKey;
    // Stands before the check for a full table, so that a twin of a known drive is passed over
    // quietly and not logged as lost for want of room.
    if (!uniqueKey(config, count, key, dev, &deviceKey)) continue;
    if (count >= WriterTable::kMaxWriters) {
      theLog().writef(Log::kError, "writer table full (%d entries): %s (%s) skipped", WriterTable::kMaxWriters,
                      dev.c_str(), scan.model.c_str());
      continue;
    }

    // New items get the speeds the drive reports: the drive knows how fast it reads
    // and writes CDs and DVDs, where one fixed value would refuse what it can do.
    // The drive reports one CD and one DVD write speed, which serve each medium of
    // the kind; the write itself runs no faster than the disc allows.
    CdrecordInterface::Speeds reported;
    // When no item is missing, `reported` goes unused in effect: each ensureItem below finds its
    // item and leaves it alone.
    if (missingItem(config, deviceKey)) reported = reportedSpeeds(config, dev);
    auto orDefault = [](int32_t speed, int32_t fallback) { return speed > 0 ? speed : fallback; };
    // These calls must precede the loop that creates missing items with 0, because the first value
    // stored stays. A drive that reports CD write speed 24 gets 24 for both CD-R and CD-RW; one
    // that reports 0 gets 8 and 4.
    ensureItem(config, deviceKey + ".CD", orDefault(reported.cdRead, 16));
    if (looksLikeCdWriter(scan.model)) {
      ensureItem(config, deviceKey + ".CD-R", orDefault(reported.cdWrite, 8));
      ensureItem(config, deviceKey + ".CD-RW", orDefault(reported.cdWrite, 4));
    }
    if (dvd && scan.model.find("DVD-RW") != std::string::npos) {
      ensureItem(config, deviceKey + ".DVD-R", orDefault(reported.dvdWrite, 2));
      ensureItem(config, deviceKey + ".DVD-RW", orDefault(reported.dvdWrite, 2));
    }
    if (dvd && scan.model.find("DVD+") != std::string::npos) {
      ensureItem(config, deviceKey + ".DVD+R", orDefault(reported.dvdWrite, 2));
      ensureItem(config, deviceKey + ".DVD+RW", orDefault(reported.dvdWrite, 2));
    }

    WriterEntry& w = config.writers()[count];
    w.dev = dev;
    w.deviceKey = deviceKey;
    w.description = scan.model;
    w.writerRawDevice = WriterDetection::rawDevice(deviceIndex, prefix);
    w.mediaText.clear();
    for (int m = 0; m < WriterEntry::kMediaCount; ++m) {
      std::string name = deviceKey + WriterEntry::kMediumSuffix[m];
      // Media the model name did not suggest get an item with 0, meaning not supported, so the
      // lookup on the next line has something to find.
      ensureItem(config, name, 0);
      // The speed comes from the configuration and not from the drive's report, so a configured
      // value wins. Setting ".CD-R" to 0 takes CD-R out of the media text and out of canWrite.
      w.speeds[m] = config.getActiveInt(ConfigKey::named(name.c_str()));
    }
    for (int m : kWriteMedia) {
      if (w.speeds[m] <= 0) continue;
      if (!w.mediaText.empty()) w.mediaText += ", ";
      w.mediaText += mediumName(m);
    }
    if (w.mediaText.empty()) w.mediaText = "-";
    if (w.speeds[WriterEntry::kCD] > 0) config.writers().cdReaderPresent = true;
    // Keeps the highest CD-R speed of the drives entered. detectWriters sets it to 1 first, so it
    // stays at least 1 even when no drive writes CD-R.
    if (w.speeds[WriterEntry::kCDR] > config.writers().maxSpeed.load()) {
      config.writers().maxSpeed = w.speeds[WriterEntry::kCDR];
    }
    // Raised last, when the entry is filled, so that the count does not cover a half-written
    // entry. The next scan line needs the new value to find a free key and slot.
    config.writers().count = count + 1;
    ++deviceIndex;
  }
}

// The IDE CD drives the root gate reports, in its order.
std::vector<std::string> listIDEDevices(Config& config) {
  std::vector<std::string> paths;
  Process p(config.getActiveValue(ConfigKey::rootGatePath).toCString());
  p.addArg("-listIDEDevices");
  p.start(nullptr, false);
  while (const char* line = readProbeLine(p, "TRVrootGate -listIDEDevices")) {
    theLog().writef(Log::kDetail, "%s", line);
    char path[1024];
    char media[1024];
    char driver[1024];
    // A line this long is skipped whole; with shorter ones, none of the three words can be cut off
    // by the 1023-character limits below.
    if (std::strlen(line) >= sizeof path) continue;
    if (std::sscanf(line, "%1023s %1023s %1023s", path, media, driver) != 3) continue;
    if (std::strcmp(media, "cdrom") != 0 || std::strcmp(driver, "ide-cd") != 0) continue;
    theLog().writef(Log::kRequest, "%s: %s", media, path);
    paths.emplace_back(path);
  }
  // The result is not looked at: if the gate fails, the paths it printed before that are still
  // returned, possibly none.
  p.getResult();
  return paths;
}

}  // namespace

void WriterDetection::checkForResMgrPatch(Config& config, const char* tool) {
  std::string path = config.getToolPath(tool);
  theLog().writef(Log::kRequest, "Config::checkForResMgrPatch %s", path.c_str());
  // The "e" in the mode sets close-on-exec, so a tool started meanwhile does not inherit the
  // descriptor. The unique_ptr closes the file on the throwing paths as well.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) {
    throw new ConfigError(std::string("Cannot read the copy of ") + tool + " (" + path + ")",
                          std::string("/config/error/") + tool + ".html");
  }
  static const char kMark[] = "resmgr";
  constexpr size_t kMarkLength = sizeof kMark - 1;
  // The tail of each block is kept so that a mark across two blocks is found.
  char buffer[65536];
  size_t kept = 0;
  for (;;) {
    // Reads in behind the kept tail, so after a full first block there is room for 65531 new
    // bytes.
    size_t got = std::fread(buffer + kept, 1, sizeof buffer - kept, file.get());
    if (got == 0) break;
    size_t filled = kept + got;
    if (memmem(buffer, filled, kMark, kMarkLength) != nullptr) {
      throw new ConfigError(std::string(tool) + " with resmgr patch", "/config/error/resmgrPatch.html");
    }
    // Five bytes are one fewer than the mark: too few to contain it, enough to complete it. If one
    // block ends in "resm" and the next begins with "gr", the joined buffer shows the whole word.
    kept = filled < kMarkLength - 1 ? filled : kMarkLength - 1;
    std::memmove(buffer, buffer + filled - kept, kept);
  }
}

void WriterDetection::checkCdrecordVersion(Config& config) {
  Process p(config.getToolPath("cdrecord"));
  CdrecordInterface::addVersionProbe(p);
  p.start(nullptr, false);
  const char* line = readProbeLine(p, "cdrecord -version");
  if (line == nullptr) throw new Exception("Cannot run cdrecord");
  std::string version;
  if (!CdrecordInterface::parseVersionLine(line, &version)) throw new Exception("Cannot get version of cdrecord");
  // Settled from the first line but acted on only further down, so the version is recorded and the
  // resmgr check has run before a patched cdrecord is refused. When both apply, the resmgr error
  // is the one thrown.
  bool patched = CdrecordInterface::isPatchedVersion(line);
  theLog().writef(Log::kState, "%s", line);
  if (CdrecordInterface::isCompatibilityLine(line)) {
    // wodim names itself on its second line ("Wodim 1.1.11").
    const char* name = readProbeLine(p, "cdrecord -version");
    std::string own;
    // Replaces the version only if the second line parses; otherwise the one from the first line
    // stands.
    if (name != nullptr && CdrecordInterface::parseVersionLine(name, &own)) version = own;
  }
  config.toolVersions().set("cdrecord", version);
  checkForResMgrPatch(config, "cdrecord");
  if (patched && !config.getActiveBoolean(ConfigKey::tryPatchedCdrecord)) {
    throw new ConfigError(std::string("no original cdrecord"), std::string("/config/error/noOriginalCdrecord.html"));
  }
  drain(p, "cdrecord -version");
  if (p.getResult() != 0) throw new Exception("Error running \"cdrecord -version\"");
}

void WriterDetection::detectWriters(Config& config) {
  // The count goes to 0 before anything else, so entries of the previous load are not valid while
  // the table is rebuilt.
  config.writers().count = 0;
  config.writers().cdReaderPresent = false;
  for (int32_t i = 0; i < WriterTable::kMaxWriters; ++i) config.writers()[i].writerRawDevice.clear();
  config.writers().maxSpeed = 1;

  std::vector<std::string> ide = listIDEDevices(config);

  // Kept for later: an empty table has its own error, which must be thrown before this result is
  // judged.
  int plainResult;
  {
    Process scan(config.getToolPath("cdrecord"));
    CdrecordInterface::addScanbus(scan, false);
    scan.start(nullptr, false);
    parseScan(config, scan, "");
    plainResult = scan.getResult();
  }

  if (!ide.empty()) {
    // Marks where the entries of the ATAPI scan begin. The block below must run before the sort,
    // which would mix them with the plain ones.
    int32_t before = config.writers().count.load();
    {
      Process scan(config.getToolPath("cdrecord"));
      CdrecordInterface::addScanbus(scan, true);
      scan.start(nullptr, false);
      parseScan(config, scan, "ATAPI");
      scan.getResult();
    }
    if (config.getActiveBoolean(ConfigKey::ATAPIRawDeviceSupport)) {
      std::vector<std::string> again = listIDEDevices(config);
      // Only the entries the ATAPI scan made; a longer list must not reach past them.
      for (size_t k = 0; k < again.size() && before + static_cast<int32_t>(k) < config.writers().count.load(); ++k) {
        // Pairs by position: with one plain entry, the first path goes to entry 1 and the second
        // to entry 2. The device path then replaces the "ATAPI:..." address for cdrecord as well.
        WriterEntry& w = config.writers()[before + static_cast<int32_t>(k)];
        w.dev = again[k];
        w.writerRawDevice = again[k];
        theLog().writef(Log::kRequest, "ATAPI: %s", again[k].c_str());
      }
    }
  }

  // Entries change places whole, and this has to be finished before the last loop, because the
  // image file is named after the final index.
  const int32_t count = config.writers().count.load();
  for (int32_t i = 0; i + 1 < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      WriterEntry& a = config.writers()[i];
      WriterEntry& b = config.writers()[j];
      bool writesA = canWrite(a);
      bool writesB = canWrite(b);
      if ((writesA && !writesB) ||
          (writesA == writesB && a.speeds[WriterEntry::kCDR] < b.speeds[WriterEntry::kCDR])) {
        std::swap(a, b);
      }
    }
  }

  theLog().writef(Log::kState, "writers = %d", count);
  // cdrecord ends in failure when it finds no SCSI device at all, which on a
  // machine without a drive is the whole story: that is said first.
  if (count == 0) throw new ConfigError(std::string("Cannot autodetect a writer."), std::string("/config/error/noWriter.html"));
  if (plainResult != 0) throw new Exception("Error running \"cdrecord -scanbus\"");

  // Trailing slashes are cut so that "/var/spool//" gives "/var/spool/cdimage0.iso"; a lone "/" is
  // left as it is.
  std::string spoolDir = config.getActiveValue(ConfigKey::spoolDir).str();
  while (spoolDir.size() > 1 && spoolDir.back() == '/') spoolDir.pop_back();
  for (int32_t i = 0; i < count; ++i) {
    WriterEntry& w = config.writers()[i];
    if (w.writerRawDevice.empty()) throw new Exception("Cannot find writer %s", w.dev.c_str());
    w.imageFile = spoolDir + "/cdimage" + std::to_string(i) + ".iso";
    theLog().writef(Log::kState, "writer = %s, writerRawDevice = %s", w.dev.c_str(), w.writerRawDevice.c_str());
  }
}

// Asks one drive for its identity and joins the parts with blanks. The entry changes only after
// the run has succeeded, so a failed inquiry leaves the description from the scan.
void WriterDetection::inquireWriter(Config& config, int32_t index) {
  if (index < 0 || index >= config.writers().count.load()) throw new Exception("inquireWriter: no writer %d", index);
  WriterEntry& w = config.writers()[index];
  Process p(config.getToolPath("cdrecord"));
  CdrecordInterface::addInquiry(p, w.dev);
  p.start(nullptr, false);
  std::string description;
  while (const char* line = readProbeLine(p, "cdrecord -inq")) {
    std::string part;
    if (!CdrecordInterface::parseInquiryLine(line, &part)) continue;
    if (!description.empty()) description += " ";
    description += part;
  }
  if (p.getResult() != 0) throw new Exception("Error running cdrecord dev=%s -inq", w.dev.c_str());
  // A run that succeeded but printed no usable line keeps the model text of the scan.
  if (!description.empty()) w.description = description;
}

// Lists DVD writing media only, drive by drive, so two drives that both write DVD-R give "DVD-R
// DVD-R". The text is empty when no drive writes DVDs.
std::string WriterDetection::getSupportedMedia(const Config& config) {
  static constexpr int kDvdMedia[] = {WriterEntry::kDVDR, WriterEntry::kDVDRW, WriterEntry::kDVDplusR,
                                      WriterEntry::kDVDplusRW};
  std::string text;
  const int32_t count = config.writers().count.load();
  for (int32_t i = 0; i < count; ++i) {
    for (int m : kDvdMedia) {
      if (config.writers()[i].speeds[m] <= 0) continue;
      text += mediumName(m);
      text += " ";
    }
  }
  // Removes the blank after the last name. The test is needed because pop_back on an empty string
  // is undefined.
  if (!text.empty()) text.pop_back();
  theLog().writef(Log::kDetail, "getSupportedMedia(): <%s>", text.c_str());
  return text;
}

// Returns quietly when the tool at `path` will run with root rights, and throws otherwise. As root
// itself, existence is enough; any other user needs a setuid file owned by root that the
// configured group or everybody may execute.
void WriterDetection::checkRunAsRoot(const Config& config, const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) throw new Exception("Cannot find %s", path);
  if (config.uid == 0) return;
  const char* configFile = config.file().path().c_str();
  char message[2048];
  std::snprintf(message, sizeof message, "Cannot run %s as root.", path);
  char help[8192];
  // Ownership and the setuid bit come first: without them execute permission would not give root
  // rights. Mode 4750 in the help text is setuid, with execution for owner and group only.
  if (st.st_uid != 0 || (st.st_mode & S_ISUID) == 0) {
    std::snprintf(help, sizeof help,
                  "Try one of\n<ul>\n<li>run<br>[chown root.%s %s<br>\nchmod 4750 %s]</li>\n"
                  "<li>set <b>user=root</b> in %s-root (not recommended)</li></ul>",
                  config.group.c_str(), path, path, configFile);
    throw new ConfigError(std::string(message), std::string(help));
  }
  bool groupRuns = (st.st_mode & S_IXGRP) != 0 && static_cast<int32_t>(st.st_gid) == config.gid;
  bool othersRun = (st.st_mode & S_IXOTH) != 0;
  if (groupRuns || othersRun) return;
  // Reached when the file is setuid root but this group may not execute it. The advice therefore
  // names the file's own group, as running under it is the smaller change.
  std::string fileGroup = SystemUsers::getGroupName(static_cast<int32_t>(st.st_gid));
  std::snprintf(help, sizeof help,
                "Try one of\n<ul>\n<li>set <b>group=%s</b> in %s-root</li>\n"
                "<li>set <b>user=root</b> in %s-root</li></ul>",
                fileGroup.c_str(), configFile, configFile);
  throw new ConfigError(std::string(message), std::string(help));
}

// `n` counts from 0. `root` is put in front of the paths that are looked up but not of the one
// returned, so another directory tree can stand in for the file system.
std::string WriterDetection::rawDevice(int32_t n, const char* prefix, const std::string& root) {
  if (std::strcmp(prefix, "ATAPI") == 0) {
    int32_t found = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      std::string media = root + "/proc/ide/hd" + letter + "/media";
      FILE* f = std::fopen(media.c_str(), "re");
      if (f == nullptr) continue;
      char text[16] = {};
      size_t got = std::fread(text, 1, 5, f);
      std::fclose(f);
      // The order of the tests matters: found++ runs only for a CD drive. With a disk at hda and
      // CD drives at hdb and hdc, n = 1 passes hdb and returns "/dev/hdc".
      if (got == 5 && std::strncmp(text, "cdrom", 5) == 0 && found++ == n) {
        return std::string("/dev/hd") + letter;
      }
    }
  }
  // Also reached by the ATAPI case when there are not enough hd drives. The scd name is preferred
  // to sr, and is returned even if neither node exists.
  std::string scd = "/dev/scd" + std::to_string(n);
  if (exists(root + scd)) return scd;
  std::string sr = "/dev/sr" + std::to_string(n);
  if (exists(root + sr)) return sr;
  return scd;
}
