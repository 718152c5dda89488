// Cdrecord: the cdrecord output parser and the disc queries' line readers.
#include "burn/Cdrecord.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "burn/CdrecordInterface.h"
#include "config/Config.h"
#include "lang/Exception.h"

namespace {

// Runs cdrecord and derives from its output the disc's properties, the write progress and the
// reason for a failure. Each line read goes through one chain of tests in which the first match
// wins; results land in the medium record, in the progress fields or in a table of SCSI commands
// indexed by operation code. Sense lines are credited to the command named by the latest "CDB:"
// line, so lines must be parsed in the order they were printed. Some lines make the parser throw,
// and that exception leaves through readLine. The static line readers at the end keep no state.
bool startsWith(const char* line, const char* prefix) {
  return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

bool contains(const char* line, const char* text) { return std::strstr(line, text) != nullptr; }

// Drive output is not trusted: figures far outside what a disc can hold are cut so
// that no sum of them can overflow.
int32_t clampInt(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(value);
}

// An index outside the table falls back to the first writer, so the lookup stays within bounds.
const std::string& writerDev(int32_t index) {
  Config& config = Config::instance();
  if (index < 0 || index >= WriterTable::kMaxWriters) index = 0;
  return config.writers()[index].dev;
}

}  // namespace

Cdrecord::Cdrecord(int32_t writerIndex, MediumInfo* medium)
    : Cdrecord(CdrecordInterface::path(), writerDev(writerIndex), medium) {}

// Without a caller's record the object's own one is used, so medium_ is never null. The device
// argument is added here and thus precedes whatever the caller adds.
Cdrecord::Cdrecord(const char* program, const std::string& dev, MediumInfo* medium)
    : Process(program), medium_(medium != nullptr ? medium : &ownMedium_) {
  CdrecordInterface::addDev(*this, dev);
}

const char* Cdrecord::readLine(int32_t timeoutSeconds) {
  const char* line = Process::readLine(timeoutSeconds);
  if (line != nullptr) {
    parseLine(line);
  } else {
    // At the end of output the kind of the last line must not linger, or it would be taken for
    // another progress or capacity line.
    lineKind_ = kOther;
  }
  return line;
}

// Returns a new object for the caller to throw; whoever catches it must delete it. The text may be
// null when no command left a message.
Cdrecord::Failure* Cdrecord::failure() const {
  const char* text = firstError();
  // cdrecord's guess for a drive that refused a CD write mode.
  return new Failure(text, text != nullptr && std::strstr(text, "perhaps a DVD+RW") != nullptr);
}

const char* Cdrecord::firstError() const {
  // A failed command without a message text gives no error, so that the caller's
  // own text is used rather than an empty one.
  if (firstFailed_ >= 0 && !commands_[firstFailed_].message.empty()) return commands_[firstFailed_].message.c_str();
  // A refusal for lack of room comes without a failed command, so it is reported only when no
  // command's message is available.
  return mayNotFit_ ? "may not fit" : nullptr;
}

const char* Cdrecord::lastError() const {
  if (lastFailed_ >= 0 && !commands_[lastFailed_].message.empty()) return commands_[lastFailed_].message.c_str();
  return nullptr;
}

// Equal total and current block counts mean that no earlier session takes up room, so the larger
// question of which lead size applies is settled by the medium record alone; the capacity line
// must have been parsed first.
int64_t Cdrecord::leadSize() const {
  return medium_->totalBlocks == medium_->currentBlocks ? kFirstLeadBlocks : kLaterLeadBlocks;
}

void Cdrecord::parseLine(const char* line) {
  lineKind_ = kOther;
  long long a = 0, b = 0, c = 0, d = 0;
  unsigned int x = 0, y = 0, z = 0;

  if (std::sscanf(line, "Blocks total: %lld Blocks current: %lld Blocks remaining: %lld", &a, &b, &c) == 3) {
    medium_->totalBlocks = clampInt(a);
    medium_->currentBlocks = clampInt(b);
    medium_->remainingBlocks = clampInt(c);
    lineKind_ = kCapacity;
  } else if (contains(line, "Cannot read first writable address")) {
    throw new Exception("can't read first writable address");
  } else if (contains(line, "Cannot read session offset")) {
    cannotReadSessionOffset_ = true;
  } else if (contains(line, "Cannot read TOC header") || contains(line, "Cannot read TOC/PMA")) {
    cannotReadToc_ = true;
  } else if (std::sscanf(line, "CDB: %x", &x) == 1) {
    // Codes beyond the table give -1, and sense lines that follow are then not stored for any
    // command.
    currentCommand_ = x < static_cast<unsigned>(kCommands) ? static_cast<int32_t>(x) : -1;
    if (currentCommand_ >= 0) {
      Command& command = commands_[currentCommand_];
      // A repeated command starts afresh: the sense data and message of its earlier run are
      // dropped, so firstError finds no text for it unless it fails again.
      command.key = command.code = command.qualifier = 0;
      command.message.clear();
    }
  } else if (startsWith(line, "cmd finished")) {
    if (currentCommand_ >= 0) {
      Command& command = commands_[currentCommand_];
      // Counts only completions without sense data since the "CDB:" line.
      if (command.key == 0 && command.code == 0 && command.qualifier == 0) ++command.completions;
    }
  } else if (std::sscanf(line, "Current Secsize: %lld", &a) == 1) {
    medium_->sectorSize = clampInt(a);
  } else if (startsWith(line, "Fixating...")) {
    fixatingSeen_ = true;
  } else if (contains(line, "Is erasable") || contains(line, "Is not erasable")) {
    // "Is not erasable" does not contain "Is erasable", so the second search tells the two apart.
    medium_->erasable = contains(line, "Is erasable") ? 1 : 0;
    // A rewritable CD must be told apart, or a request for one could never be served.
    if (medium_->mediumType.startsWith("CD")) medium_->mediumType.assign(MediumPolicy::cdType(medium_->erasable));
  } else if (contains(line, "Last chance to quit")) {
    // This is the last point before the laser starts, so the room checks act here on what earlier
    // lines recorded. The tool is stopped before the throw, or it would go on to write.
    if (mayNotFit_) {
      terminate();
      throw new Exception("may not fit");
    }
    // A multi-session disc with too little room left is reported by its own exception type, which
    // lets run_cdrecord close the disc and try again.
    if (medium_->singleSession == 0 && medium_->remainingBlocks <= kMinRoomForNextSession) {
      terminate();
      throw new RestartWithoutMulti;
    }
  } else if (std::sscanf(line, "Manuf. index: %lld", &a) == 1) {
    medium_->manufacturerIndex = clampInt(a);
  } else if (contains(line, "may not fit on current disk")) {
    mayNotFit_ = !overburnAllowed_;
  } else if (std::sscanf(line, "Mode Sense Data %x %x %x", &x, &y, &z) == 3) {
    // Only the first usable answer counts: -1 stands for unknown, and a zero third byte leaves it
    // so. The lowest bit gives the state.
    if (trayOpen_ == -1 && z > 0) trayOpen_ = static_cast<int32_t>(z & 1);
  } else if (contains(line, "Re-load disk and hit <CR>")) {
    throw new Exception("Hardware error. Try again!");
  } else if (std::sscanf(line, "Sense Code: %x Qual %x", &x, &y) == 2) {
    senseCode_ = static_cast<int32_t>(x);
    qualifier_ = static_cast<int32_t>(y);
    if (currentCommand_ >= 0) {
      // The first failure is kept for firstError, while lastFailed_ follows each new one.
      if (firstFailed_ < 0) firstFailed_ = currentCommand_;
      lastFailed_ = currentCommand_;
      Command& command = commands_[currentCommand_];
      // The key comes from the "Sense Key:" line, which must have been parsed before this one.
      command.key = senseKey_;
      command.code = senseCode_;
      command.qualifier = qualifier_;
      // Takes the text between the first "(" and the next ")": "Sense Code: 0x3A Qual 0x00 (medium
      // not present)" gives "medium not present", cut at kMaxMessage. Without a pair the message
      // stays as it was.
      const char* open = std::strchr(line, '(');
      const char* close = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
      if (close != nullptr) {
        size_t length = static_cast<size_t>(close - open - 1);
        command.message.assign(open + 1, length < kMaxMessage ? length : kMaxMessage);
      }
      // Command 0 is TEST UNIT READY and sense code 0x3A means no medium; qualifier 1 adds that
      // the tray is closed, 2 that it is open. Other qualifiers leave the tray state alone.
      if (currentCommand_ == 0 && senseCode_ == 0x3A) {
        noMedium_ = true;
        if (qualifier_ == 1) trayOpen_ = 0;
        if (qualifier_ == 2) trayOpen_ = 1;
      }
    }
  } else if (std::sscanf(line, "Sense Key: %x", &x) == 1) {
    senseKey_ = static_cast<int32_t>(x);
  } else if (std::sscanf(line, "Starting to write CD/DVD at speed %lld", &a) == 1) {
    // At least 1, because the estimate below divides by it.
    int32_t speed = clampInt(a) > 0 ? clampInt(a) : 1;
    medium_->writeSpeed = speed;
    if (contains(line, "multi session")) {
      medium_->singleSession = 0;
    } else if (contains(line, "single session")) {
      medium_->singleSession = 1;
    }
    // A CD passes 75 blocks a second at single speed. A lead of 9000 blocks at speed 4 gives 30
    // seconds, raised to 66 for a rewritable disc and to 42 for others.
    int64_t estimate = leadSize() / 75 / speed;
    estimate = medium_->erasable ? estimate * 220 / 100 : estimate * 140 / 100;
    fixatingEstimate_ = static_cast<int32_t>(estimate);
  } else if (std::sscanf(line, "Track %lld: audio %lld", &a, &b) == 2 ||
             std::sscanf(line, "Track %lld: data %lld", &a, &b) == 2) {
    // Sums the sizes of the listed tracks into the total.
    mbTotal_ += clampInt(b);
  } else if (int n = std::sscanf(line, "Track %lld: %lld of %lld MB written (fifo %lld", &a, &b, &c, &d); n >= 3) {
    lineKind_ = kProgress;
    int32_t track = clampInt(a), written = clampInt(b), size = clampInt(c);
    // A finished track moves from the current figure to the finished sum. After "10 of 10" for
    // track 1 and "5 of 20" for track 2, mbFinished_ has grown by 10 and mbCurrent_ is 5.
    if (written == size) {
      // cdrecord may repeat a track's last progress figure; the track counts once.
      if (track != finishedTrack_) mbFinished_ += written;
      finishedTrack_ = track;
      mbCurrent_ = 0;
    } else {
      mbCurrent_ = written;
    }
    // A line without a fifo figure counts as a full buffer.
    fifo_ = n >= 4 ? clampInt(d) : 100;
  } else if (contains(line, "Trying to use high speed medium on low speed writer.")) {
    throw new Exception("Trying to use high speed medium on low speed writer.");
  }
}

bool Cdrecord::parseMsinfoLine(const char* line, int64_t* sessionStart, int64_t* nextWritable) {
  long long start = 0, next = 0;
  // Both numbers are required; otherwise the outputs stay untouched.
  if (std::sscanf(line, "%lld,%lld", &start, &next) != 2) return false;
  *sessionStart = clampInt(start);
  *nextWritable = clampInt(next);
  return true;
}

// True for any "track:" line. One without a track number, such as the lead-out's, sets numbered to
// false and leaves lba unchanged.
bool Cdrecord::parseTocLine(const char* line, bool* numbered, int64_t* lba) {
  if (!startsWith(line, "track:")) return false;
  long long track = 0, address = 0;
  *numbered = std::sscanf(line, "track: %lld lba: %lld", &track, &address) == 2;
  if (*numbered) *lba = clampInt(address);
  return true;
}

bool Cdrecord::parseDriverFlags(const char* line, bool* burnFree) {
  // On other lines burnFree keeps its value, so a caller can go through the whole output with one
  // variable.
  if (!startsWith(line, "Driver flags")) return false;
  *burnFree = contains(line, "BURNFREE");
  return true;
}
