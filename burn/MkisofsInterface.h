// MkisofsInterface: how the server calls mkisofs and reads the messages it relies on.
//
// mkisofs always runs from the server's own copy, in the session directory,
// directly or through growisofs (which is told the path through the environment
// variable named below). Exit result 0 means success; a mkisofs that cannot be
// started gives 128.
#pragma once

#include <cstdint>
#include <string>

class Config;
class Process;

class MkisofsInterface {
 public:
  // A silence this long means mkisofs hangs.
  static constexpr int32_t kSilenceSeconds = 120;
  // The environment variable that tells growisofs which mkisofs to run.
  static constexpr const char* kGrowisofsVariable = "MKISOFS";

  // getToolPath("mkisofs"), the server's own copy. Valid until the next reload.
  static const char* path();
  static const char* path(const Config& config);

  static void addVersionProbe(Process& p);  // "-version"
  // "-print-size": the size run that only reports the extent count.
  static void addPrintSize(Process& p);
  // "-version" prints a notice about its rc file before the version line.
  static bool isRcNotice(const char* line);
  // The version line as two words joined by one blank.
  static bool parseVersionLine(const char* line, std::string* version);

  // Message lines of an image run.
  enum LineKind {
    kOther,         // no leading number
    kTotalExtents,  // "Total extents scheduled to be written = n"
    kExtentsWritten,// "n extents written ..."
    kKilobytes,     // "n ..." (a kilobyte count)
    kPercent,       // "n.nn% done ..."
    kNumber,        // a leading number followed by anything else
  };
  // Classifies `line`; `number` gets the extent count, the leading integer or, for
  // kPercent, the whole percentage.
  static LineKind parseLine(const char* line, double* number);
};
