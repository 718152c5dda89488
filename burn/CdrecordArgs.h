// CdrecordArgs: the argument lists of cdrecord's write and blank runs, and the figures
// the runs report (capacity, write, fixating and blanking progress), from plain inputs.
//
// Nothing here touches a drive or the client; the runs in CdWriting feed these with
// what the configuration, the connection's options and the medium record say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "burn/MediumInfo.h"

namespace CdrecordArgs {

// Images shorter than this many sectors are padded up to it.
constexpr int64_t kMinTrackSectors = 512;
// The fixating estimate to use when cdrecord announced none that is usable.
constexpr int32_t kDefaultFixatingSeconds = 240;
// Blanking progress stays below this until cdrecord has ended.
constexpr double kMaxBlankPercent = 99.0;

// What the arguments of a write run are made of.
struct WriteInput {
  std::string configuredArgs;  // the words of cdrecordArgs
  std::string overburnArgs;    // the words of overburnSupportArgs, "" without overburn
  bool burnFree = false;
  bool dummy = false;          // laser off
  int32_t gracetime = -1;      // -1: the built-in grace time, not passed
  bool multi = false;          // leave the disc open for another session
  int32_t speed = 1;           // the connection's speed, or the default one
  std::vector<std::string> tracks;  // the session's tracks in order
  bool dataSession = false;    // the first track is a directory
  bool onTheFly = false;       // mkisofs feeds standard input
  int64_t imageExtents = 0;    // measured by the size run
  std::string imageFile;       // the writer's image file
  bool DAO = false;
};

// The arguments after "dev=" of a write run.
std::vector<std::string> writeArguments(const WriteInput& in);
// The arguments after "dev=" of a copy that reads the track from the reader's device
// (`readerDevice`); of `in` it takes the options, not the tracks, image or overburn.
std::vector<std::string> copyArguments(const WriteInput& in, const std::string& readerDevice);
// The arguments after "dev=" of a blank run; a gracetime of -1 is not passed.
std::vector<std::string> blankArguments(const char* type, int32_t gracetime, int32_t speed);

// The capacity hint, in kilobytes; the room left is what a session may still use
// once its lead-in and lead-out are written, never below 0.
struct Capacity {
  int64_t total = 0, current = 0, remaining = 0;
};
Capacity capacityKilobytes(const MediumInfo& m, int64_t leadBlocks);

// Written MB as a percent of all MB; 100 when the total is not known.
int32_t writePercent(int64_t written, int64_t total);
// The percent after `ticks` silent seconds of fixating: ticks * 100 / estimate, at
// most 100; an estimate of 0 or less counts as kDefaultFixatingSeconds.
int32_t fixatingPercent(int32_t ticks, int32_t estimate);
// Seconds a blank run of `type` is expected to take (a speed of 0 counts as 1).
int32_t blankEstimate(const char* type, int64_t totalBlocks, int32_t speed);
// The percent after `elapsed` seconds, at most kMaxBlankPercent.
double blankPercent(int64_t elapsed, int32_t estimate);

}  // namespace CdrecordArgs
