// Cdrecord: one cdrecord run whose output lines are parsed into drive, disc and
// progress state as they are read.
//
//     Cdrecord cd(writerIndex, &medium);   // program and "dev=" are already set
//     cd.addArg("-toc");
//     cd.start(nullptr, false);
//     while (const char* line = cd.readLine(0)) { ... cd.lineKind() ... }
//     if (cd.getResult() != 0) throw cd.failure();
//
// readLine parses each line through parseLine, which needs no child: the parser can be
// fed canned output. The medium record, when one is given, is the caller's and must
// outlive this object; without one the parser keeps its disc figures to itself. A
// Cdrecord is used by one thread only.
#pragma once

#include <cstdint>
#include <string>

#include "burn/MediumInfo.h"
#include "lang/Exception.h"
#include "proc/Process.h"

class Cdrecord : public Process {
 public:
  // What the line just parsed was.
  enum LineKind { kOther = 0, kCapacity = 1, kProgress = 2 };
  // The lead-in and lead-out a session adds, in blocks.
  static constexpr int64_t kFirstLeadBlocks = 11250;
  static constexpr int64_t kLaterLeadBlocks = 6750;
  // A disc not to be closed needs more room than this for a following session.
  static constexpr int64_t kMinRoomForNextSession = 11249;

  // Thrown by the parser when a disc that was to stay open has too little room for
  // another session: the write is run once more with the disc closed. The text is
  // "restartWithoutMulti".
  class RestartWithoutMulti : public Exception {
   public:
    RestartWithoutMulti() : Exception("%s", "restartWithoutMulti") {}
  };
  // A run that ended with an error: the message of its first failed command, or
  // "unknown cdrecord error" (failure()).
  class Failure : public Exception {
   public:
    Failure(const char* firstError, bool wrongMedium)
        : Exception("%s", firstError != nullptr ? firstError : "unknown cdrecord error"), wrongMedium_(wrongMedium) {}
    // The drive took the disc for a DVD+RW, which no CD write serves.
    bool wrongMedium() const { return wrongMedium_; }

   private:
    const bool wrongMedium_;
  };

  // cdrecord's tool path and "dev=" + the dev of writer `writerIndex` (an index out
  // of the table's range addresses writer 0).
  Cdrecord(int32_t writerIndex, MediumInfo* medium);
  // The same with the program and the drive given, for callers that hold them.
  Cdrecord(const char* program, const std::string& dev, MediumInfo* medium);

  // The base class's line, parsed. Throws what parseLine throws.
  const char* readLine(int32_t timeoutSeconds) override;
  // Parses one output line. Throws Exception "can't read first writable address",
  // "may not fit", "Hardware error. Try again!" or "Trying to use high speed medium
  // on low speed writer.", or RestartWithoutMulti; before "may not fit" and
  // RestartWithoutMulti it terminates a running child.
  void parseLine(const char* line);

  // With overburn the disc's size is no reason to stop.
  void setOverburnAllowed(bool allowed) { overburnAllowed_ = allowed; }

  // The message of the first command that reported sense data, else "may not fit"
  // when that was seen, else null. Valid as long as this object.
  const char* firstError() const;
  // The message of the latest command that reported sense data, or null.
  const char* lastError() const;
  // What a run that ended with an error throws; the caller owns it.
  Failure* failure() const;

  int32_t lineKind() const { return lineKind_; }
  int32_t fifo() const { return fifo_; }
  // MB written of all tracks so far, and MB of all tracks.
  int64_t mbWritten() const { return mbFinished_ + mbCurrent_; }
  int64_t mbTotal() const { return mbTotal_; }
  // Seconds the fixation is expected to take at the announced speed.
  int32_t fixatingEstimate() const { return fixatingEstimate_; }
  // Blocks of lead-in and lead-out the session adds: more for a disc's first session.
  int64_t leadSize() const;

  bool cannotReadToc() const { return cannotReadToc_; }
  bool cannotReadSessionOffset() const { return cannotReadSessionOffset_; }
  bool fixatingSeen() const { return fixatingSeen_; }
  bool mayNotFit() const { return mayNotFit_; }

  // The probe questions of a "-inq -V" run, about TEST UNIT READY (operation code 0).
  bool unitReadyCompleted() const { return commands_[0].completions > 0; }
  bool becomingReady() const { return commands_[0].code == 0x04 && commands_[0].qualifier == 0x01; }
  bool mediumNotPresent() const { return commands_[0].code == 0x3A; }
  bool trayClosed() const { return trayOpen_ == 0; }
  bool noMediumAndTrayOpen() const { return noMedium_ && trayOpen_ == 1; }
  bool noMedium() const { return noMedium_; }
  int32_t trayOpen() const { return trayOpen_; }  // -1 unknown, 0 closed, 1 open

  const MediumInfo& medium() const { return *medium_; }

  // Lines of the short disc queries.
  // "-msinfo": "start,next"; false for any other line (warnings come first).
  static bool parseMsinfoLine(const char* line, int64_t* sessionStart, int64_t* nextWritable);
  // "-toc": true for every "track:" line; `lba` is set only for a numbered track (the
  // lead-out's track field is no number) and `numbered` says which it was.
  static bool parseTocLine(const char* line, bool* numbered, int64_t* lba);
  // "Driver flags" lines: true for one, with `burnFree` telling whether it offers it.
  static bool parseDriverFlags(const char* line, bool* burnFree);

 private:
  static constexpr int32_t kCommands = 256;
  static constexpr size_t kMaxMessage = 44;
  struct Command {
    int32_t key = -1;
    int32_t code = 0;
    int32_t qualifier = 0;
    std::string message;
    int32_t completions = 0;
  };

  Command commands_[kCommands];
  int32_t currentCommand_ = -1;
  int32_t firstFailed_ = -1;
  int32_t lastFailed_ = -1;
  int32_t senseKey_ = 0;
  int32_t senseCode_ = 0;
  int32_t qualifier_ = 0;
  bool cannotReadToc_ = false;
  bool cannotReadSessionOffset_ = false;
  bool fixatingSeen_ = false;
  bool mayNotFit_ = false;
  bool noMedium_ = false;
  int32_t trayOpen_ = -1;
  int32_t lineKind_ = kOther;
  MediumInfo ownMedium_;  // stands in when the caller gives no record
  MediumInfo* medium_;
  int32_t fifo_ = 0;
  int64_t mbFinished_ = 0;
  int64_t mbCurrent_ = 0;
  int64_t mbTotal_ = 0;
  int32_t finishedTrack_ = -1;  // the last track counted as finished
  int32_t fixatingEstimate_ = 150;
  bool overburnAllowed_ = false;
};
