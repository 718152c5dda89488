// MkisofsArgs: the argument list of an image run of mkisofs, built from plain inputs.
//
// The same list serves the image file run, the on-the-fly run feeding cdrecord, the
// size-only run and growisofs (which appends it to its own arguments). Nothing here
// touches a drive, the client or a file: the caller supplies what it looked up (the
// boot image's size, whether the default files exist, the multisession numbers).
//
// No text of the user's can become an option of mkisofs: every such text follows the
// option that takes it as its argument, and a volume id never begins with "-".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "BuildSettings.h"

class Process;

class MkisofsArgs {
 public:
  // The product named in every disc's preparer text.
  static constexpr const char* kProduct = TRV_PRODUCT;
  static constexpr size_t kMaxVolumeId = 32;  // bytes, as mkisofs counts them
  static constexpr size_t kMaxText = 128;     // preparer and publisher
  // Boot images of these sizes are diskette images that need no emulation option.
  static constexpr int64_t kDiskImageSizes[] = {1228800, 1474560, 2949120};
  static constexpr int64_t kHardDiskImageSize = 10485760;

  struct Input {
    bool printSize = false;         // the size-only run
    std::string configuredArgs;     // the words of mkisofsArgs
    std::string inputCharset;       // what the names are stored in, "" to leave it to mkisofs
    std::string bootImage;          // relative to the session directory, "" for none
    int64_t bootImageSize = 0;      // 0 when the file cannot be examined
    bool hfs = false;
    bool joliet = true;
    bool rockRidge = true;
    bool imageOnTheFly = true;
    std::string requestedMedium;
    std::string imageFile;          // the writer's image file
    std::string volumeId;           // "" for the time of `now`
    time_t now = 0;
    std::string preparer;           // as makePreparer made it
    time_t connectTime = 0;
    std::string user;
    std::string organization;
    std::string mediumType = "CD-R";
    int64_t sessionStart = -1;
    int64_t nextWritableAddress = -1;
    bool blankTOC = false;
    bool hideContents = false;
    // What "-M" reads the previous session from: the writer's dev, or in simulation a
    // file holding the drive's medium.
    std::string previousSession;
    std::string defaultFilesDir;    // "" when none exists
  };

  // The arguments after the program path, in mkisofs's order.
  static std::vector<std::string> build(const Input& input);
  // Adds the built arguments to `p`.
  static void addTo(Process& p, const Input& input);

  // "Key: " + key + ", " before the product when a key is set; cut to kMaxText.
  static std::string preparer(const std::string& key);
  // The connect time as YYYYMMDD HH:MM:SS, ", User: ", the user, ", Org: ", the
  // organization; cut to kMaxText.
  static std::string publisher(time_t connectTime, const std::string& user, const std::string& organization);
  // The volume id mkisofs gets: the given id or the local time as YYYY-MM-DD HH:MM,
  // ":" replaced for HFS, a leading "-" replaced by "_", cut to kMaxVolumeId bytes
  // without splitting a UTF-8 character.
  static std::string volumeId(const std::string& id, time_t now, bool hfs);
  // The emulation option a boot image of `size` bytes needs, "" for none.
  static const char* bootEmulation(int64_t size);
  // At most `bytes` bytes of `text`, never ending inside a UTF-8 character.
  static std::string cutUtf8(const std::string& text, size_t bytes);
  // The path with its trailing slashes removed when it names an existing file or
  // directory, else "".
  static std::string existingPath(const std::string& path);
  // The size of the boot image `bootImage` (trailing slashes removed) in the session
  // directory, 0 when it cannot be examined.
  static int64_t bootImageSize(const std::string& sessionDir, const std::string& bootImage);
};
