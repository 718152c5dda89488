// DriveLock: flock() on the drive directory's "lock" file.
#include "sim/DriveLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "lang/Exception.h"
#include "lang/FileUtil.h"

// Opens or creates a drive's lock file and blocks until it holds an exclusive flock() on it;
// lockAll() takes several such locks one after another in sorted path order.
DriveLock::DriveLock(const std::string& driveDir) {
  std::string path = driveDir + "/lock";
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd_.valid()) throw new Exception("cannot open %s: %s", path.c_str(), errnoText(errno).c_str());
  // A signal can interrupt the wait, which then simply starts again.
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw new Exception("cannot lock %s: %s", path.c_str(), errnoText(errno).c_str());
  }
}

std::vector<std::unique_ptr<DriveLock>> DriveLock::lockAll(std::vector<std::string> driveDirs) {
  std::sort(driveDirs.begin(), driveDirs.end());
  // unique() drops only neighbours, hence the sort before it. A path left in twice would be opened
  // twice, and the second flock() would wait forever for the first.
  driveDirs.erase(std::unique(driveDirs.begin(), driveDirs.end()), driveDirs.end());
  std::vector<std::unique_ptr<DriveLock>> locks;
  for (const std::string& dir : driveDirs) locks.push_back(std::make_unique<DriveLock>(dir));
  return locks;
}
