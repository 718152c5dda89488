// WriterEntry: one drive of the configuration's writer table, filled by writer
// detection at every configuration load and read-only between two loads.
#pragma once

#include <cstdint>
#include <string>

struct WriterEntry {
  // Media in the order of `speeds`; kCD is reading, the others writing.
  enum Medium { kCD = 0, kCDR, kCDRW, kDVD, kDVDR, kDVDRW, kDVDplusR, kDVDplusRW, kMediaCount };
  // The suffixes of the per-drive speed items: deviceKey + suffix.
  static constexpr const char* kMediumSuffix[kMediaCount] = {
      ".CD", ".CD-R", ".CD-RW", ".DVD", ".DVD-R", ".DVD-RW", ".DVD+R", ".DVD+RW"};

  std::string dev;              // what cdrecord gets after "dev="
  std::string deviceKey;        // "device." + vendor and model + "-" + number
  std::string writerRawDevice;  // the device file of the drive
  std::string imageFile;        // the disc image file of this writer in the spool directory
  std::string description;      // vendor, model and revision
  std::string mediaText;        // the media it writes, for display, or "-"
  int32_t speeds[kMediaCount] = {0, 0, 0, 0, 0, 0, 0, 0};  // 0: cannot do it
};
