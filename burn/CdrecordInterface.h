// CdrecordInterface: how the server calls cdrecord and reads the lines it relies on.
//
// The server never talks to a drive itself; every call goes through a Process on
// the path below. These helpers add the arguments of one call to a Process that the
// caller owns, so that the argument forms live in one place:
//
//     Process p(CdrecordInterface::path());
//     CdrecordInterface::addInquiry(p, writer.dev);
//     p.start(nullptr, false);
//
// Exit result 0 means success; a cdrecord that cannot be started gives 128.
#pragma once

#include <cstdint>
#include <string>

class Config;
class Process;

class CdrecordInterface {
 public:
  // getToolPath("cdrecord"): the server's own copy, or the simulation program.
  // Valid until the next reload.
  static const char* path();
  static const char* path(const Config& config);

  // "dev=" + drive, the first argument of every call that names a drive.
  static void addDev(Process& p, const std::string& dev);
  static void addVersionProbe(Process& p);                                   // "-version"
  static void addOptionProbe(Process& p);                                    // "-help"
  // "-scanbus", or through the ATAPI transport "dev=ATAPI" "-scanbus".
  static void addScanbus(Process& p, bool atapi);
  static void addInquiry(Process& p, const std::string& dev);                // dev, "-inq"
  static void addDiscProbe(Process& p, const std::string& dev);              // dev, "-inq", "-V"
  static void addCapabilities(Process& p, const std::string& dev);           // dev, "-prcap"
  enum DiscQuery { kToc, kAtip, kMsinfo };
  static void addDiscQuery(Process& p, const std::string& dev, DiscQuery query);
  static void addTray(Process& p, const std::string& dev, bool eject);       // "-eject" / "-load"

  // The first line of "-version": two words, joined by one blank into `version`.
  static bool parseVersionLine(const char* line, std::string* version);
  // A build that reports DVD support in its version words (not the original tool).
  // Debian's wodim is none: its first line only tells front ends to take it for a
  // cdrecord of that kind, and the next line names it (isCompatibilityLine).
  static bool isPatchedVersion(const char* line);
  // wodim's first "-version" line, "Cdrecord-yelling-line-to-tell-frontends-to-use-
  // it-like-version 2.01.01a03-dvd".
  static bool isCompatibilityLine(const char* line);
  // True for the "-help" line that offers the grace-time option.
  static bool offersGracetime(const char* line) ;

  // One drive line of a bus scan.
  struct ScanLine {
    int bus = 0, target = 0, lun = 0;
    std::string model;    // every character inside the vendor and model quotes
    std::string keyText;  // the same without blanks, control characters, "=" and quotes
  };
  // False for lines that name no CD drive (neither "CD-ROM" nor "WORM"), that do
  // not start with "bus,target,lun", or that hold no quote.
  static bool parseScanLine(const char* line, ScanLine* out);
  // What "-prcap" says of a drive's speeds: the drive's capabilities page gives each
  // speed in kB/s, and cdrecord prints it as multiples of CD and of DVD speed.
  struct Speeds {
    int32_t cdRead = 0;    // "Maximum read speed" in CD multiples
    int32_t cdWrite = 0;   // the highest write speed that is a CD speed
    int32_t dvdWrite = 0;  // the highest write speed in DVD multiples
  };
  // Takes one line of "-prcap" into `speeds`: the lines "Maximum read speed:",
  // "Maximum write speed:" and "Write speed # n:" with their "(CD nx, DVD nx)". A
  // figure in CD multiples above any CD's (52x) is a DVD speed and no CD speed.
  static void parseCapabilityLine(const char* line, Speeds* speeds);
  static constexpr int32_t kFastestCd = 52;
  // The quoted text of an inquiry line "Vendor_info", "Identifikation" or
  // "Revision", without its trailing blanks; false for other lines.
  static bool parseInquiryLine(const char* line, std::string* text);
};
