// JobMonitor: what a running job's reply lines say about the queue, the writer and the disc.
#include "client/JobMonitor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Searching backwards from position 0 can match only at the very start, so the rest of `text` is
// not scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The decimal number at the start of `text` (after blanks); false when there is none.
bool leadingNumber(const char* text, long long& value, const char** end = nullptr) {
  while (*text == ' ') ++text;
  // strtoll() alone would also take a sign or a tab; here "-5" counts as no number, so callers get
  // values of 0 or more.
  if (*text < '0' || *text > '9') return false;
  char* stop = nullptr;
  value = std::strtoll(text, &stop, 10);
  if (end != nullptr) *end = stop;
  return true;
}

int clampPercent(double value) {
  if (!(value >= 0)) return 0;  // NaN too
  if (value > 100) return 100;
  // Rounds down, so 99.9 shows as 99 and 100 appears only once the value has reached it.
  return static_cast<int>(std::floor(value));
}

}  // namespace

const char* JobMonitor::phaseName(Phase phase) {
  switch (phase) {
    case Phase::kStarting:
      return "starting";
    case Phase::kQueued:
      return "waiting for a writer";
    case Phase::kReserved:
      return "waiting for a disc";
    case Phase::kDetected:
      return "disc detected";
    case Phase::kImage:
      return "making image";
    case Phase::kWriting:
      return "writing";
    case Phase::kFixating:
      return "fixating";
    case Phase::kVerifying:
      return "verifying";
    case Phase::kBlanking:
      return "blanking";
    case Phase::kFormatting:
      return "formatting";
  }
  return "";
}

// The map is keyed by writer number, so walking it gives the lines in ascending order whatever
// order they arrived in.
std::vector<std::string> JobMonitor::writers() const {
  std::vector<std::string> out;
  for (const auto& [number, text] : writers_) out.push_back(text);
  return out;
}

// The first count above 0 wins and the sources are not added up: cdrecord's totals, growisofs's
// count, the image size, then the MB total of the latest "Track" line. That last one is in units
// of 2^20 bytes: 300 gives 314572800.
uint64_t JobMonitor::bytesWritten() const {
  if (trackBytes_ > 0) return trackBytes_;
  if (dvdKilobytes_ > 0) return dvdKilobytes_ * 1024;
  if (imageBytes_ > 0) return imageBytes_;
  return static_cast<uint64_t>(mbTotal_) << 20;
}

JobMonitor::Event JobMonitor::take(const ReplyLine& line) {
  switch (line.kind) {
    case ReplyLine::Kind::kHint:
      return hint(line.text);
    case ReplyLine::Kind::kNumbered:
      return numbered(line.number, line.text);
    case ReplyLine::Kind::kInfo:
      if (startsWith(line.text, "Please insert the master CD")) {
        masterPrompt_ = line.text;
        return Event::kMasterPrompt;
      }
      // Kept because the reservation message comes before the "writer reserved" hint;
      // readReservationMessage() searches these lines and empties the list.
      infoLines_.push_back(line.text);
      return Event::kNothing;
    case ReplyLine::Kind::kOther:
      return toolLine(line.text);
    default:
      return Event::kNothing;
  }
}

// A repeated hint for the current phase changes nothing and raises no event. A new phase starts at
// 0 percent, so its bar does not open with the figure of the step before.
JobMonitor::Event JobMonitor::enter(Phase phase) {
  if (phase == phase_) return Event::kNothing;
  phase_ = phase;
  percent_ = 0;
  return Event::kPhase;
}

JobMonitor::Event JobMonitor::hint(const std::string& text) {
  long long a = 0;
  if (startsWith(text, "rank ") && leadingNumber(text.c_str() + 5, a)) {
    rank_ = static_cast<int>(a);
    phase_ = Phase::kQueued;
    return Event::kWaiting;
  }
  if (text == "writer reserved") {
    ++reservations_;
    // Must run while the info lines gathered since the last reservation are still there; it takes
    // the writer's number and description from them.
    readReservationMessage();
    phase_ = Phase::kReserved;
    // Each copy is a disc of its own.
    trackBytes_ = imageBytes_ = dvdKilobytes_ = 0;
    mbDone_ = mbTotal_ = 0;
    fifo_ = -1;
    return Event::kReserved;
  }
  if (text == "CD detected") {
    phase_ = Phase::kDetected;
    // Not reset by the next reservation: once one disc was taken, JobRunner::finish() reports an
    // unsuccessful end as kFailed rather than kRefused, unless the user or the client cancelled.
    detectedOnce_ = true;
    return Event::kDetected;
  }
  if (text == "not empty -> eject") return Event::kNotBlank;
  if (text == "blanking TOC") return enter(Phase::kBlanking);
  if (text == "making image") return enter(Phase::kImage);
  if (text == "cdrecord started" || text == "growisofs started") {
    // In a blanking job the same tool does the blanking. If "blanking TOC" came first, the phase
    // is already kBlanking and enter() returns kNothing.
    return enter(kind_ == Kind::kBlank ? Phase::kBlanking : Phase::kWriting);
  }
  if (text == "dvd-format started") return enter(Phase::kFormatting);
  if (text == "fixating") return enter(Phase::kFixating);
  if (text == "verifying") {
    verifyStarted_ = true;
    return enter(Phase::kVerifying);
  }
  if (text == "CD was closed") {
    discClosed_ = true;
    return Event::kNothing;
  }
  if (startsWith(text, "percentDone ")) {
    // Text without a number makes strtod() return 0, and clampPercent() keeps the rest within 0 to
    // 100.
    percent_ = clampPercent(std::strtod(text.c_str() + 12, nullptr));
    return Event::kProgress;
  }
  if (startsWith(text, "KByte ") && leadingNumber(text.c_str() + 6, a) && a >= 0) {
    // Each line replaces the count before it, and no event is raised: the figure serves
    // bytesWritten() only.
    dvdKilobytes_ = static_cast<uint64_t>(a);
    return Event::kNothing;
  }
  // "Track 01: 12 of 300"
  const char* rest = nullptr;
  // `rest` is set only when a number was found, so the order of these tests keeps the null pointer
  // from being read. For "Track 01: 12 of 300", `rest` stops at the colon, `done` becomes 12, `of`
  // stops at " of 300" and `total` becomes 300, which makes 4 percent.
  if (startsWith(text, "Track ") && leadingNumber(text.c_str() + 6, a, &rest) && *rest == ':') {
    long long done = 0, total = 0;
    const char* of = nullptr;
    if (leadingNumber(rest + 1, done, &of) && std::strncmp(of, " of ", 4) == 0 && leadingNumber(of + 4, total)) {
      mbDone_ = static_cast<int>(done);
      mbTotal_ = static_cast<int>(total);
      // A total of 0 counts as complete, which also avoids dividing by zero.
      percent_ = total > 0 ? clampPercent(100.0 * static_cast<double>(done) / static_cast<double>(total)) : 100;
      // The phase is set directly because enter() would put the percentage just computed back to
      // 0.
      if (phase_ != Phase::kWriting) {
        // A copy reports its progress without a step of its own.
        phase_ = Phase::kWriting;
        return Event::kPhase;
      }
      return Event::kProgress;
    }
  }
  return Event::kNothing;
}

// Handles writer status lines (199) and refused discs (901 to 905); other numbers change nothing.
// Some refusals take two lines: the first is only stored, and the second builds the question from
// it.
JobMonitor::Event JobMonitor::numbered(int number, const std::string& text) {
  if (number == 199) {
    long long index = 0;
    if (!leadingNumber(text.c_str(), index)) return Event::kNothing;
    // A later line for the same writer replaces the earlier one, so the map holds one line per
    // writer.
    writers_[static_cast<int>(index)] = text;
    // Only a job that has just started moves to the queue here. After a reservation a status line
    // still updates the map, but raises no event and does not pull the phase back.
    if (phase_ == Phase::kStarting) phase_ = Phase::kQueued;
    return phase_ == Phase::kQueued ? Event::kWaiting : Event::kNothing;
  }
  Question q;
  q.code = number;
  q.serverText = text;
  std::string writer = writerNumber_ > 0 ? "writer " + std::to_string(writerNumber_) : "the writer";
  switch (number) {
    case 901: {
      // With "CD-R expected, CD-RW found", `wanted` is "CD-R". The found medium comes from the
      // stored first line if there was one, otherwise from this text: 11 skips " expected, " and
      // the cut at " found" leaves "CD-RW".
      size_t expected = text.find(" expected, ");
      if (expected == std::string::npos) {
        // The first of the two lines names only what was found.
        foundMedium_ = text;
        return Event::kNothing;
      }
      std::string wanted = text.substr(0, expected);
      std::string found = foundMedium_;
      if (found.empty()) {
        found = text.substr(expected + 11);
        size_t end = found.find(" found");
        if (end != std::string::npos) found.erase(end);
      }
      q.prompt = "the disc in " + writer + " is a " + found + ", not the " + wanted + " asked for; take it anyway?";
      q.answer = "setAcceptMedium";
      q.flag = "--accept-medium";
      break;
    }
    case 902:
      q.prompt = "the disc in " + writer + " is blank, and blank discs were refused; take it anyway?";
      q.answer = "setAcceptEmptyCD";
      q.flag = "--accept-empty";
      break;
    case 903:
      foundKey_ = text;
      return Event::kNothing;
    case 904:
      q.prompt = "the disc in " + writer + " carries no key, and such discs were refused; take it anyway?";
      q.answer = "setAcceptWithoutUserID";
      q.flag = "--accept-without-key";
      break;
    case 905:
      q.prompt = foundKey_.empty() ? "the disc in " + writer + " is protected by a key that could not be read"
                                   : "the disc in " + writer + " is protected by the key \"" + foundKey_ + "\"";
      q.prompt += "; type its key to add to it (empty: wait for another disc):";
      q.answer = "setAcceptKey";
      q.flag = "--accept-key";
      // Tells JobRunner to read a key and append it to the command instead of asking for yes or
      // no.
      q.wantsKey = true;
      // Otherwise a later 905 without its own 903 would name the key of an earlier disc.
      foundKey_.clear();
      break;
    default:
      return Event::kNothing;
  }
  question_ = q;
  return Event::kQuestion;
}

JobMonitor::Event JobMonitor::toolLine(const std::string& text) {
  // cdrecord: "Track 01:   3 of  10 MB written (fifo 100%) ..." and
  // "Track 01: Total bytes read/written: 1234/1234 (1 sectors)."
  if (size_t at = text.find("(fifo "); at != std::string::npos) {
    long long fifo = 0;
    // The 6 skips "(fifo "; reading stops at the percent sign, so "(fifo 98%)" gives 98.
    if (leadingNumber(text.c_str() + at + 6, fifo)) fifo_ = clampPercent(static_cast<double>(fifo));
  }
  if (size_t at = text.find("Total bytes read/written: "); at != std::string::npos) {
    const char* slash = std::strchr(text.c_str() + at, '/');
    // The first slash found is the one in "read/written"; the second parts the two counts, and the
    // number after it is the written one. Tracks are added up until the next "writer reserved"
    // sets the sum to 0.
    slash = slash != nullptr ? std::strchr(slash + 1, '/') : nullptr;
    long long bytes = 0;
    if (slash != nullptr && leadingNumber(slash + 1, bytes) && bytes > 0) trackBytes_ += static_cast<uint64_t>(bytes);
  }
  static const char kExtents[] = "Total extents scheduled to be written = ";
  if (size_t at = text.find(kExtents); at != std::string::npos) {
    long long extents = 0;
    // sizeof counts the closing NUL of the array, hence the 1 taken off to land right behind the
    // phrase.
    if (leadingNumber(text.c_str() + at + sizeof kExtents - 1, extents) && extents > 0) {
      // An extent is a 2048-byte sector, so 1000 extents make 2048000 bytes.
      imageBytes_ = static_cast<uint64_t>(extents) * 2048;
    }
  }
  return Event::kToolLine;
}

// Called by JobRunner::finish() before it words the prompt, so that the writer and the copy number
// are known there.
void JobMonitor::reservedOffline() {
  ++reservations_;
  readReservationMessage();
  phase_ = Phase::kReserved;
}

void JobMonitor::readReservationMessage() {
  // The message is the administrator's text; its default names the writer as
  // "No. 1 (description)".
  for (const std::string& line : infoLines_) {
    size_t at = line.find("No. ");
    long long number = 0;
    const char* rest = nullptr;
    // Lines without "No. " and a number above 0 are passed over; the first line that has both is
    // used and ends the search.
    if (at == std::string::npos || !leadingNumber(line.c_str() + at + 4, number, &rest) || number <= 0) continue;
    writerNumber_ = static_cast<int>(number);
    writerDescription_.clear();
    if (std::strncmp(rest, " (", 2) == 0) {
      std::string after(rest + 2);
      // Looking for the whole phrase lets a description hold brackets: "No. 2 (upper (DVD)) was
      // reserved" gives "upper (DVD)". In other wordings the last bracket closes it, and without
      // one the description stays empty.
      size_t close = after.find(") was reserved");
      if (close == std::string::npos) close = after.rfind(')');
      if (close != std::string::npos) writerDescription_ = after.substr(0, close);
    }
    break;
  }
  // Emptied even when no line matched, so old messages are not searched at the next reservation.
  infoLines_.clear();
}
