// DvdToolArgs: the argument lists of growisofs (writing a session, blanking) and of
// dvd+rw-format, built from plain inputs.
//
// A data session's mkisofs arguments (MkisofsArgs) follow the growisofs arguments of
// a write; the caller appends them and runs growisofs in the data track's directory
// with MKISOFS set for that child only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DvdToolArgs {

struct WriteInput {
  std::string rawDevice;   // the writer's device file
  std::string imageFile;   // an image session's track; "" for a data session
  bool blankTOC = false;
  bool format = false;
  bool discBlank = false;  // the medium record says blank
  bool dvdVideo = false;   // the option is set and the data track holds VIDEO_TS
  bool dryRun = false;     // laser off
  int32_t speed = 0;       // passed when at least 1
};

// growisofs's own arguments of a write: "-Z" for a new disc (or "-M" to add a
// session), the device (with "=" + the image for an image session), the tray option,
// "-dvd-video", "-dry-run", "-speed=".
std::vector<std::string> growisofsWrite(const WriteInput& in);

// A blank of a rewritable DVD: "all" overwrites the disc with zeros, any other type
// writes the empty file system of `emptyDir`.
std::vector<std::string> growisofsBlank(const std::string& rawDevice, const char* type, const std::string& emptyDir,
                                        bool dryRun, int32_t speed);

// dvd+rw-format: "-force" first when asked, then the device.
std::vector<std::string> dvdFormat(const std::string& rawDevice, bool force);

}  // namespace DvdToolArgs
