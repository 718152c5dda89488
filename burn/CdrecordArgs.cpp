// CdrecordArgs: cdrecord's write and blank arguments and the progress figures of both runs.
#include "burn/CdrecordArgs.h"

#include <cstring>

namespace CdrecordArgs {

namespace {

// Cuts the words at blanks and tabs and appends each as an argument of its own. Quotes have no
// meaning here, so a quoted phrase is split like any other text. An empty string adds nothing.
void addWords(std::vector<std::string>& args, const std::string& words) {
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find_first_of(" \t", start);
    if (end == std::string::npos) end = words.size();
    // Two separators in a row make end equal start; the check keeps such a gap from becoming an
    // empty argument.
    if (end > start) args.push_back(words.substr(start, end - start));
    start = end + 1;
  }
}

// The options a write and a copy share, up to "-v".
void addOptions(std::vector<std::string>& args, const WriteInput& in, bool overburn) {
  addWords(args, in.configuredArgs);
  if (overburn) addWords(args, in.overburnArgs);
  if (in.burnFree) args.emplace_back("driveropts=burnfree");
  if (in.dummy) args.emplace_back("-dummy");
  // A gracetime of 0 is passed on; only a negative one is left out.
  if (in.gracetime >= 0) args.push_back("gracetime=" + std::to_string(in.gracetime));
  if (in.multi) args.emplace_back("-multi");
  args.push_back("speed=" + std::to_string(in.speed > 0 ? in.speed : 1));
  args.emplace_back("-v");
}

}  // namespace

std::vector<std::string> writeArguments(const WriteInput& in) {
  std::vector<std::string> args;
  addOptions(args, in, true);
  if (in.dataSession) {
    if (in.onTheFly) {
      args.push_back("tsize=" + std::to_string(in.imageExtents) + "s");
      args.emplace_back("-waiti");
      // An image of 300 extents gives tsize=300s and padsize=212s, together the 512 sectors of the
      // minimum; one of 512 or more gets no padsize.
      if (in.imageExtents < kMinTrackSectors) {
        args.push_back("padsize=" + std::to_string(kMinTrackSectors - in.imageExtents) + "s");
      }
    }
    args.emplace_back("-data");
    args.push_back(in.onTheFly ? "-" : in.imageFile);
  } else if (!in.tracks.empty() && in.tracks[0].find(".wav") != std::string::npos) {
    // The first track's name alone picks this form for the whole list, and ".wav" may stand
    // anywhere in it.
    args.emplace_back("-pad");
    if (in.DAO) args.emplace_back("-dao");
    for (const std::string& t : in.tracks) args.push_back(t);
  } else {
    args.emplace_back("-data");
    for (const std::string& t : in.tracks) args.push_back(t);
  }
  return args;
}

std::vector<std::string> copyArguments(const WriteInput& in, const std::string& readerDevice) {
  std::vector<std::string> args;
  // Passing false leaves the overburn words out even when the input holds some.
  addOptions(args, in, false);
  args.emplace_back("-isosize");
  args.push_back(readerDevice);
  return args;
}

std::vector<std::string> blankArguments(const char* type, int32_t gracetime, int32_t speed) {
  std::vector<std::string> args;
  args.push_back(std::string("blank=") + type);
  if (gracetime >= 0) args.push_back("gracetime=" + std::to_string(gracetime));
  args.push_back("speed=" + std::to_string(speed > 0 ? speed : 1));
  args.emplace_back("-v");
  return args;
}

Capacity capacityKilobytes(const MediumInfo& m, int64_t leadBlocks) {
  int64_t sector = m.sectorSize > 0 ? m.sectorSize : 2048;
  Capacity k;
  // Multiplying before dividing keeps sector sizes that are no multiple of 1024 exact up to the
  // last rounding.
  k.total = m.totalBlocks * sector / 1024;
  k.current = m.currentBlocks * sector / 1024;
  int64_t room = m.remainingBlocks - leadBlocks;
  // With 10000 blocks remaining and a lead of 11250, room is -1250 and counts as 0.
  k.remaining = (room > 0 ? room : 0) * sector / 1024;
  return k;
}

int32_t writePercent(int64_t written, int64_t total) {
  if (total <= 0) return 100;
  return static_cast<int32_t>(written * 100 / total);
}

int32_t fixatingPercent(int32_t ticks, int32_t estimate) {
  if (estimate <= 0) estimate = kDefaultFixatingSeconds;
  // The product is taken in 64 bits so that a large tick count can't overflow. 60 ticks of an
  // estimated 240 give 25.
  int64_t percent = static_cast<int64_t>(ticks) * 100 / estimate;
  return static_cast<int32_t>(percent > 100 ? 100 : percent);
}

int32_t blankEstimate(const char* type, int64_t totalBlocks, int32_t speed) {
  if (speed <= 0) speed = 1;
  // "fast" may stand anywhere in the type: at speed 4 it gives 240 / 4 + 9 = 69, and 82 with the
  // fifth added below. Otherwise the size counts, at 75 blocks a second for single speed: 333000
  // blocks at speed 10 give 453, then 543. Without a size the result is 5760 at any speed.
  int64_t estimate = std::strstr(type, "fast") != nullptr ? 240 / speed + 9
                     : totalBlocks > 0                    ? totalBlocks / 75 / speed + 9
                                                          : 4800;
  return static_cast<int32_t>(estimate * 12 / 10);
}

double blankPercent(int64_t elapsed, int32_t estimate) {
  if (estimate <= 0) estimate = 1;
  double percent = static_cast<double>(elapsed) * 100.0 / estimate;
  return percent > kMaxBlankPercent ? kMaxBlankPercent : percent;
}

}  // namespace CdrecordArgs
