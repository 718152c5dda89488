// Writer: one entry of the writer table, a drive found by writer detection.
//
// The table itself (kMaxWriters entries and the count of valid ones) belongs to the
// configuration object; it is rebuilt by each configuration load and read-only for
// the connection threads until the next one. Index i of the table keeps its meaning
// (queue, status entry, image file) for the whole time between two loads.
#pragma once

#include <cstdint>

#include "lang/String.h"

class Writer {
 public:
  // Room in the writer table; further drives are logged and skipped by detection.
  static constexpr int kMaxWriters = 20;

  // Indexes of `speeds`; kCD is reading, the others writing.
  enum Medium { kCD = 0, kCDR, kCDRW, kDVD, kDVDR, kDVDRW, kDVDplusR, kDVDplusRW, kMediaCount };
  // The configuration suffixes of the speed items, in the order of Medium: ".CD" ...
  static const char* mediumSuffix(int medium);
  // The medium names without the point: "CD", "CD-R", ... "DVD+RW".
  static const char* mediumName(int medium);

  Writer() = default;
  Writer(const Writer&) = default;
  Writer& operator=(const Writer&) = default;

  // True when the drive can write CD-R, CD-RW, DVD-R, DVD-RW, DVD+R or DVD+RW.
  bool canWrite() const;
  // Empties every field (speeds 0).
  void clear();

  String dev;              // the value after "dev=" for cdrecord
  String deviceKey;        // configuration name, "device.<vendor model>-<n>"
  String writerRawDevice;  // the drive's device file for tools that open it directly
  String imageFile;        // this writer's disc image in the spool directory
  String description;      // vendor, model (and revision after the inquiry)
  String mediaText;        // "CD-R, CD-RW, ..." or "-"
  int32_t speeds[kMediaCount] = {};
};
