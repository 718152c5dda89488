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
    kOther,          // no leading number
    kTotalExtents,   // "Total extents scheduled to be written = n"
    kExtentsWritten, // "n extents written ..."
    kKilobytes,      // "n ..." (a count of extents, shown in kilobytes)
    kPercent,        // "n.nn% done ..."
    kNumber,         // a leading number followed by anything else
  };
  // What one message line says.
  struct Message {
    LineKind kind = kOther;
    int64_t extents = 0;    // kTotalExtents: the image's size; kExtentsWritten: written
    int64_t kilobytes = 0;  // kExtentsWritten and kKilobytes: the extents in kilobytes
    double percent = 0;     // kPercent: as printed
    int32_t wholePercent = 0;  // kPercent: its integer part, within 0-100
  };
  static Message readMessage(const char* line);
  // The older form of readMessage: the kind, and in `number` the extent count, the
  // leading integer or the percentage (kept within +-1e6 so that it converts to an
  // int). New callers use readMessage.
  static LineKind parseLine(const char* line, double* number);
  // The HINT text a message is relayed as ("KByte n" for the counts, the final one
  // included, "percentDone n.nnnnnn"), "" for messages the client is not told.
  static std::string hintText(const Message& message);
  // The size run prints its extent count alone on standard output.
  static bool parsePrintSize(const char* line, int64_t* extents);
};
