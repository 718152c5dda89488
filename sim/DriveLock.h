// DriveLock: exclusive use of one simulated drive for as long as the object lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lang/Fd.h"

class DriveLock {
 public:
  // Waits until no other tool holds the drive in `driveDir`. Throws an Exception when
  // the lock file cannot be opened.
  explicit DriveLock(const std::string& driveDir);
  DriveLock(const DriveLock&) = delete;
  DriveLock& operator=(const DriveLock&) = delete;
  // Closing the descriptor releases the lock; a killed tool releases it as well.
  ~DriveLock() = default;

  // Locks every drive in `driveDirs` (a drive named twice once), always in the same
  // order, so that two tools that each need the same drives cannot deadlock.
  static std::vector<std::unique_ptr<DriveLock>> lockAll(std::vector<std::string> driveDirs);

 private:
  Fd fd_;
};
