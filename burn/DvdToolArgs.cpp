// DvdToolArgs: growisofs's write and blank arguments and dvd+rw-format's.
#include "burn/DvdToolArgs.h"

#include <cstring>

namespace DvdToolArgs {

std::vector<std::string> growisofsWrite(const WriteInput& in) {
  std::vector<std::string> args;
  bool image = !in.imageFile.empty();
  bool fresh = in.blankTOC || in.format;
  // "-M" is left for one case only: a data session on a disc not recorded as blank, with neither
  // blankTOC nor format set. An image session starts with "-Z" whatever the disc holds.
  args.emplace_back(fresh || image || in.discBlank ? "-Z" : "-M");
  args.push_back(image ? in.rawDevice + "=" + in.imageFile : in.rawDevice);
  args.emplace_back(fresh ? "-use-the-force-luke=notray,tty" : "-use-the-force-luke=notray");
  if (in.dvdVideo) args.emplace_back("-dvd-video");
  if (in.dryRun) args.emplace_back("-dry-run");
  // A speed of 0 or less adds no option, unlike the cdrecord arguments, where it becomes 1.
  if (in.speed >= 1) args.push_back("-speed=" + std::to_string(in.speed));
  return args;
}

std::vector<std::string> growisofsBlank(const std::string& rawDevice, const char* type, const std::string& emptyDir,
                                        bool dryRun, int32_t speed) {
  std::vector<std::string> args;
  args.emplace_back("-Z");
  // Only the exact word "all" selects the overwrite with zeros, and emptyDir is then not used. Any
  // other type passes the directory as a separate argument behind the device.
  if (std::strcmp(type, "all") == 0) {
    args.push_back(rawDevice + "=/dev/zero");
  } else {
    args.push_back(rawDevice);
    args.push_back(emptyDir);
  }
  args.emplace_back("-use-the-force-luke");
  if (dryRun) args.emplace_back("-dry-run");
  if (speed >= 1) args.push_back("-speed=" + std::to_string(speed));
  return args;
}

std::vector<std::string> dvdFormat(const std::string& rawDevice, bool force) {
  std::vector<std::string> args;
  if (force) args.emplace_back("-force");
  args.push_back(rawDevice);
  return args;
}

}  // namespace DvdToolArgs
