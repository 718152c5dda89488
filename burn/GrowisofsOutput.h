// GrowisofsOutput: reads the output of one growisofs run (write or blank) and of
// dvd+rw-format into progress, disc figures and the errors that end the run.
//
// The object is the per-run state (the percent base of an added session, the silence
// limit of the lead-out); the run that owns the Process feeds it every line and acts on
// the Event it returns. The medium record is the caller's and must outlive the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "burn/MediumInfo.h"
#include "lang/Exception.h"

class GrowisofsOutput {
 public:
  // A DVD write counts on this many 2048-byte blocks.
  static constexpr int64_t kDvdBlocks = 2295104;
  // Seconds of silence after which the tool counts as hanging: while data is written,
  // and while the lead-out is written (which takes long on some drives).
  static constexpr int32_t kDataSilence = 120;
  static constexpr int32_t kLeadOutSilence = 300;

  // What a line asks the run to do.
  struct Event {
    std::vector<std::string> hints;  // HINT texts, in order
    int32_t writerPercent = -1;      // -1: leave the writer's percent alone
    bool fixating = false;           // the writer is fixating now (percent 0)
    bool trayReloaded = false;       // growisofs reloaded the tray itself
    int64_t mbInUse = -1;            // an added session: MB the disc already holds
    int64_t extentsWrittenMB = -1;   // mkisofs has written this many MB
  };

  // Thrown when growisofs could not open the drive: "unable to open " + the device.
  // Another program may hold the drive for a moment, so the write may be tried again.
  class DriveBusy : public Exception {
   public:
    explicit DriveBusy(const std::string& device) : Exception("unable to open %s", device.c_str()) {}
  };

  // `device` is the writer's raw device, named in the DriveBusy error.
  GrowisofsOutput(const std::string& device, MediumInfo* medium);
  GrowisofsOutput(const GrowisofsOutput&) = delete;
  GrowisofsOutput& operator=(const GrowisofsOutput&) = delete;

  // Total and current blocks of a DVD write or blank.
  static void setDvdCapacity(MediumInfo* medium);

  // One line of a write run. Throws Exception "unable to open " + device (the run may
  // be retried), or the line itself for growisofs's and the drive's error reports.
  Event parseLine(const char* line);
  // One line of a blank run: only the byte progress counts, the blocks stay.
  Event parseBlankLine(const char* line);

  // The silence limit in force after the lines read so far.
  int32_t silenceLimit() const { return leadOut_ ? kLeadOutSilence : kDataSilence; }
  bool inLeadOut() const { return leadOut_; }

  // "capacity total current remaining" in kilobytes, sent when the run has ended.
  static std::string capacityHint(const MediumInfo& medium);
  // growisofs reports errors with errno values (and 128 + errno): any result but 0 is
  // a failed write.
  static bool failed(int result) { return result != 0; }
  // "* formatting 12.5%" of dvd+rw-format.
  static bool parseFormatLine(const char* line, double* percent);
  // The writer's percent for a printed one: its integer part, within 0-100.
  static int32_t wholePercent(double percent);

 private:
  // The percent of a "done/total" byte progress line; false for other lines.
  static bool bytesProgress(const char* line, int64_t* percent, int64_t* total);

  std::string device_;
  MediumInfo* medium_;
  double percentBase_ = 0;
  bool leadOut_ = false;
};
