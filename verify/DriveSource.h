// DriveSource: the discs of real drives, for a verify tool that may be installed
// set-user-id root so that it can read drives its caller cannot open.
//
// With root rights it opens only what the kernel calls CD/DVD drives (block
// devices and SCSI generic nodes), then gives the rights up for good before it
// reads anything; every other path, the references among them, is opened with the
// caller's own rights.
#pragma once

#include <map>

#include "lang/Fd.h"
#include "verify/DiscSource.h"

class DriveSource : public DiscSource {
 public:
  void prepare(const std::vector<std::string>& paths) override;
  bool isDrive(const std::string& path) override;
  std::unique_ptr<DiscReader> open(const std::string& path) override;
  std::string imagePath(const std::string& path) override;

  // Ends the program when the set-user-id rights cannot be given up.
  static void dropRights();

 private:
  // The drive at `path` opened with the present rights, or an invalid Fd when
  // `path` is no CD/DVD drive (which is then never opened with these rights).
  static Fd openDrive(const std::string& path);

  std::map<std::string, Fd> drives_;
};
