// SimSource: the discs of simulated drives, for TRVverify-dummy. A drive named as
// the server names it (/dev/scdN, /dev/srN, an address, its directory) is read
// from its medium file; its last session starts where its state file says, and
// its "readError" fault makes blocks unreadable, and with its "slow" fault it
// reads at its reading speed.
#pragma once

#include "verify/DiscSource.h"

class SimSource : public DiscSource {
 public:
  void prepare(const std::vector<std::string>& paths) override;
  bool isDrive(const std::string& path) override;
  std::unique_ptr<DiscReader> open(const std::string& path) override;
  std::string imagePath(const std::string& path) override;
};
