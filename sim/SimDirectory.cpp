// SimDirectory: listing the simulated drives and resolving the names tools get.
#include "sim/SimDirectory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "BuildSettings.h"
#include "lang/Exception.h"

namespace {

// Scans the simulation directory for entries that hold a state file, loads them as drives and
// sorts them into bus-scan order; a drive's position in that order is the N of its device file.
// Looking up a tool's device name and finding a drive's scan position both go through this scan,
// so they agree on the numbering. Nothing is cached: a new call reads the directory again, and
// adding or removing a drive can shift the numbers of those sorted after it.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::tuple<int, int, int> sortKey(const SimDrive& d) {
  int b = 0, t = 0, l = 0;
  // A malformed address sorts behind drives with ordinary bus numbers instead of dropping the
  // drive from the list.
  if (!d.address(&b, &t, &l)) return {1 << 30, 0, 0};
  return {b, t, l};
}

// "/dev/scd3" -> 3; -1 when `path` is not of the form prefix + digits.
int trailingIndex(const std::string& path, const std::string& prefix) {
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return -1;
  int n = 0;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    // Checking n before it grows keeps it inside an int: 100000 may still take one digit, which
    // gives 1000009 at most.
    if (path[i] < '0' || path[i] > '9' || n > 100000) return -1;
    n = n * 10 + (path[i] - '0');
  }
  return n;
}

std::string canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  // A path that does not resolve is compared as it was given.
  if (real == nullptr) return path;
  std::string result = real;
  std::free(real);
  return result;
}

}  // namespace

namespace SimDirectory {

std::string path() {
  const char* env = std::getenv("TRVsimulationDir");
  // An empty variable counts as unset.
  std::string dir = (env != nullptr && *env != '\0') ? env : std::string(TRV_HOME_DIR) + "/sim";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::vector<std::unique_ptr<SimDrive>> drives() {
  std::vector<std::unique_ptr<SimDrive>> result;
  std::string base = path();
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return result;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string driveDir = base + "/" + name;
    if (!exists(driveDir + "/state")) continue;
    try {
      result.push_back(SimDrive::load(driveDir));
    } catch (Exception* e) {
      // A drive whose state cannot be read is none that a tool can be given.
      std::unique_ptr<Exception> owned(e);
    }
  }
  ::closedir(dir);
  std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
    auto ka = sortKey(*a), kb = sortKey(*b);
    // Drives with equal addresses go by name, so the numbering does not depend on the order
    // readdir() returns.
    return ka != kb ? ka < kb : a->name() < b->name();
  });
  return result;
}

std::unique_ptr<SimDrive> find(const std::string& givenName) {
  std::string given = givenName;
  if (given.rfind("ATAPI:", 0) == 0) given = given.substr(6);
  auto all = drives();
  int b, t, l;
  char rest = 0;
  // The %c catches trailing text: "0,1,0" converts three items, "0,1,0x" four and is then not
  // taken for an address.
  if (std::sscanf(given.c_str(), "%d,%d,%d%c", &b, &t, &l, &rest) == 3) {
    for (auto& d : all) {
      int db, dt, dl;
      if (d->address(&db, &dt, &dl) && db == b && dt == t && dl == l) return std::move(d);
    }
    return nullptr;
  }
  int index = trailingIndex(given, "/dev/scd");
  if (index < 0) index = trailingIndex(given, "/dev/sr");
  if (index >= 0) {
    if (index < static_cast<int>(all.size())) return std::move(all[index]);
    return nullptr;
  }
  std::string target = canonical(given);
  for (auto& d : all) {
    std::string dir = canonical(d->dir());
    // Both sides are resolved, so a symbolic link to the drive's directory also names the drive.
    if (target == dir || target == dir + "/medium") return std::move(d);
  }
  return nullptr;
}

std::string mediumFile(const std::string& dev) {
  std::unique_ptr<SimDrive> drive = find(dev);
  return drive ? drive->mediumPath() : std::string();
}

std::string rawDevicePath(int index) {
  std::string scd = "/dev/scd" + std::to_string(index);
  if (exists(scd)) return scd;
  std::string sr = "/dev/sr" + std::to_string(index);
  if (exists(sr)) return sr;
  // Without a real device file the scd name is still returned, so a simulated drive has a name to
  // be addressed by.
  return scd;
}

int scanIndex(const std::string& driveDir) {
  auto all = drives();
  std::string want = canonical(driveDir);
  for (size_t i = 0; i < all.size(); ++i)
    if (canonical(all[i]->dir()) == want) return static_cast<int>(i);
  return -1;
}

}  // namespace SimDirectory
