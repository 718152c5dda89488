// WriterDetection: finds the CD and DVD drives and fills the configuration's writer table.
//
// Runs inside the configuration reload only (no writer-protocol connection exists
// then), in the order checkCdrecordVersion, detectWriters, inquireWriter for every
// entry. Every failure throws an Exception (a ConfigError when a help text goes with
// it) that ends the load.
#pragma once

#include <cstdint>
#include <string>

class Config;

class WriterDetection {
 public:
  // Runs cdrecord "-version", keeps its two version words as the cdrecord version
  // text and rejects a build with the resmgr patch, and, unless tryPatchedCdrecord,
  // one that reports DVD support ("no original cdrecord").
  static void checkCdrecordVersion(Config& config);
  // Rejects a tool built with the resmgr patch (the mark "resmgr" in its file).
  static void checkForResMgrPatch(Config& config, const char* tool);

  // Rebuilds the writer table of `config` from cdrecord's bus scans (and the
  // ATAPI scan when the root gate lists IDE CD drives), creates the per-drive speed
  // items, maps each drive to its raw device and sorts the table: read-only drives
  // first, then writers, each group by descending CD-R speed. At most
  // WriterTable::kMaxWriters drives are taken; further ones are logged and skipped.
  static void detectWriters(Config& config);

  // Replaces the description of entry `index` by the drive's vendor, identification
  // and revision as cdrecord "-inq" reports them.
  static void inquireWriter(Config& config, int32_t index);

  // The DVD media the writers can write, one word per writer and medium
  // ("DVD-R DVD+RW ..."), "" when none.
  static std::string getSupportedMedia(const Config& config);

  // `path` must exist; unless the server runs as root it must be set-user-id root and
  // executable by the server's group or by others. The failures carry a help text.
  static void checkRunAsRoot(const Config& config, const char* path);

  // The device file of the n-th drive (counted from 0) of a scan: with the prefix
  // "ATAPI" the n-th IDE CD drive of /proc/ide, otherwise, or when there is none,
  // /dev/scd<n>, else /dev/sr<n>, else /dev/scd<n>. `root` is put before the paths
  // that are examined (empty on a real system); the result never carries it.
  static std::string rawDevice(int32_t n, const char* prefix, const std::string& root = "");
};
