// DiscSource: how a verify program reaches the drives it is given. The real tool
// opens drives (DriveSource); its simulation twin opens the medium files of
// simulated drives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "verify/DiscReader.h"

class DiscSource {
 public:
  virtual ~DiscSource() = default;

  // Runs before anything else is read, with every path of the call that may name a
  // drive. Afterwards the program holds no rights beyond its caller's.
  virtual void prepare(const std::vector<std::string>& paths) = 0;
  // Whether `path` names a drive rather than a file or directory.
  virtual bool isDrive(const std::string& path) = 0;
  // The disc in the drive `path` with the start of its last session. Throws an
  // Exception when there is no disc to read.
  virtual std::unique_ptr<DiscReader> open(const std::string& path) = 0;
  // What reads like the disc in the drive `path` for a program that reads it by
  // itself (mkisofs importing the previous session): a drive reads as itself, a
  // simulated one as its medium file. "" when `path` names no drive.
  virtual std::string imagePath(const std::string& path) = 0;
  // Drives opened from now on read at most at `speed` (in the drive's speed
  // units) where they can; 0 leaves them at their own speed.
  void setSpeedLimit(int speed) { speedLimit_ = speed; }

 protected:
  int speedLimit_ = 0;
};
