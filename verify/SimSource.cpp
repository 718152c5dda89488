// SimSource: resolving a simulated drive to its medium file and session table.
#include "verify/SimSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lang/Exception.h"
#include "sim/Pacer.h"
#include "sim/Rights.h"
#include "sim/SimDirectory.h"

void SimSource::prepare(const std::vector<std::string>&) { Rights::dropSetUserId(); }

bool SimSource::isDrive(const std::string& path) {
  struct stat st;
  // A directory is never a drive here, although open() looks up whatever path it gets. A path that
  // does not exist still goes to the lookup.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return SimDirectory::find(path) != nullptr;
}

// An empty result means that no drive was found, which the caller reports as an error.
std::string SimSource::imagePath(const std::string& path) {
  std::unique_ptr<SimDrive> drive = SimDirectory::find(path);
  return drive ? drive->mediumPath() : std::string();
}

std::unique_ptr<DiscReader> SimSource::open(const std::string& path) {
  std::unique_ptr<SimDrive> drive = SimDirectory::find(path);
  if (!drive) throw new Exception("no simulated drive %s", path.c_str());
  if (!drive->seesDisc()) throw new Exception("no disc in %s", path.c_str());
  if (drive->blank()) throw new Exception("the disc in %s is blank", path.c_str());
  Fd fd(::open(drive->mediumPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw new Exception("cannot open %s (%s)", drive->mediumPath().c_str(), std::strerror(errno));
  auto disc = std::make_unique<DiscReader>(std::move(fd), path);
  disc->setLastSessionStart(drive->lastSessionStart());
  // Only a data track sets this length; for an audio first track, or no tracks, the reader keeps
  // its own value.
  if (!drive->tracks().empty() && !drive->tracks().front().audio)
    disc->setFirstTrackBlocks(drive->tracks().front().length);
  if (drive->slowFactor() > 0) {
    int64_t speed = drive->getInt("readSpeed", drive->isDvd() ? 16 : 48);
    // The limit can only lower the speed, and 0 means none: a limit of 8 turns 48 into 8, which at
    // 153600 per unit gives the pacer 1228800.
    if (speedLimit_ > 0 && speedLimit_ < speed) speed = speedLimit_;
    double unit = drive->isDvd() ? 1385000.0 : 153600.0;
    auto pacer = std::make_shared<Pacer>(static_cast<double>(speed) * unit, drive->slowFactor());
    // The hook shares ownership of the pacer, which must outlive this call.
    disc->setReadHook([pacer](int64_t bytes) { pacer->advance(bytes); });
  }
  std::string bad = drive->fault("readError");
  // Takes numbers separated by commas or blanks: "12,40" marks blocks 12 and 40. Negative numbers
  // are skipped, and the first text that is no number ends the list, so "12,,40" marks only 12.
  for (const char* p = bad.c_str(); *p != '\0';) {
    char* end = nullptr;
    long long block = std::strtoll(p, &end, 10);
    if (end == p) break;
    if (block >= 0) disc->markUnreadable(block);
    p = *end == ',' ? end + 1 : end;
  }
  return disc;
}
