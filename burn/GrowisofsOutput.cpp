// GrowisofsOutput: the rules that turn growisofs and dvd+rw-format lines into events.
#include "burn/GrowisofsOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lang/Exception.h"

namespace {

// Turns single lines of tool output into events, medium figures and exceptions by trying text
// patterns in a fixed order. For a write, parseLine looks first for failures, which it throws,
// then for tray and lead-out messages, an added session, byte progress and mkisofs figures; a line
// that matches nothing gives a default event. Lines must be fed in output order, because leadOut_,
// percentBase_ and the block counts in the caller's medium record carry over to later lines.
// setDvdCapacity has to run first, as the remaining blocks are computed from its figures.
bool startsWith(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

bool contains(const char* line, const char* text) { return std::strstr(line, text) != nullptr; }

std::string percentHint(double percent) {
  char text[512];
  std::snprintf(text, sizeof text, "percentDone %f", percent);
  return text;
}

// Figures beyond any disc are cut so that no arithmetic on them can overflow.
constexpr long long kMaxFigure = 1LL << 50;
long long bounded(long long value) { return value > kMaxFigure ? kMaxFigure : value < -kMaxFigure ? -kMaxFigure : value; }

}  // namespace

GrowisofsOutput::GrowisofsOutput(const std::string& device, MediumInfo* medium) : device_(device), medium_(medium) {}

void GrowisofsOutput::setDvdCapacity(MediumInfo* medium) {
  medium->totalBlocks = kDvdBlocks;
  medium->currentBlocks = kDvdBlocks;
}

int32_t GrowisofsOutput::wholePercent(double percent) {
  // Compared before converting: a figure like "1e999" must not reach the cast.
  if (!(percent > 0)) return 0;
  return percent >= 100 ? 100 : static_cast<int32_t>(percent);
}

bool GrowisofsOutput::bytesProgress(const char* line, int64_t* percent, int64_t* total) {
  long long done = 0, all = 0;
  // A total of zero or less is refused, since it is the divisor below. For 1048576/4194304 the
  // result is 1024 * 100 / 4096 = 25.
  if (std::sscanf(line, "%lld/%lld", &done, &all) != 2 || all <= 0) return false;
  done = bounded(done);
  all = bounded(all);
  // Whole kilobytes keep the products small; a total under one kilobyte has none.
  *percent = all >= 1024 ? done / 1024 * 100 / (all / 1024) : done * 100 / all;
  *total = all;
  return true;
}

GrowisofsOutput::Event GrowisofsOutput::parseLine(const char* line) {
  Event e;
  // Tested before the general failure patterns, so that this failure keeps its own type, by which
  // writeDVD knows it may try again.
  if (startsWith(line, ":-( unable to open64(")) throw new DriveBusy(device_);
  if ((startsWith(line, ":-(") && contains(line + 3, "aborting...")) || startsWith(line, ":-[ SENSE KEY=") ||
      startsWith(line, ":-[ LBA=") || (startsWith(line, ":-[") && contains(line, "failed with SK=")) ||
      contains(line, "you most likely want to use -Z option")) {
    throw new Exception("%s", line);
  }
  if (contains(line, "reloading tray")) {
    e.trayReloaded = true;
    return e;
  }
  if (contains(line, "writing lead-out") || contains(line, "closing session")) {
    leadOut_ = true;
    e.fixating = true;
    e.writerPercent = 0;
    e.hints.emplace_back("fixating");
    return e;
  }
  if (const char* c = std::strstr(line, " -C ")) {
    long long start = 0, next = 0;
    if (std::sscanf(c, " -C %lld,%lld", &start, &next) == 2) {
      next = bounded(next);
      // With " -C 16,512000" currentBlocks becomes 2295104 - 512000 = 1783104. mbInUse is then
      // 1000, as 512 blocks of 2048 bytes make one MB.
      medium_->currentBlocks = medium_->totalBlocks - next;
      // A negative base is still open: the next printed percent fills it.
      percentBase_ = -1;
      e.mbInUse = next / 512;
      return e;
    }
  }
  int64_t percent = 0, total = 0;
  if (bytesProgress(line, &percent, &total)) {
    e.hints.push_back(percentHint(static_cast<double>(percent)));
    e.writerPercent = static_cast<int32_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
    // What stays free is what was free before the write less what it writes.
    medium_->remainingBlocks = medium_->currentBlocks - total / 2048;
    return e;
  }
  const char* digits = line + std::strspn(line, " \t");
  if (*digits < '0' || *digits > '9') return e;
  char* end = nullptr;
  long long n = bounded(std::strtoll(digits, &end, 10));
  if (*end == '\0') return e;
  if (startsWith(end, " extents written")) {
    // For "358400 extents written" the image has 716800 KB, or 700 MB. The suffix begins with a
    // blank, so the next branch adds a KByte hint as well.
    e.hints.push_back("percentDone 100");
    medium_->imageKilobytes = 2 * n;
    medium_->remainingBlocks = medium_->currentBlocks - n;
    e.extentsWrittenMB = 2 * n / 1024;
  }
  if (*end == ' ') {
    e.hints.push_back("KByte " + std::to_string(2 * n));
  } else if (*end == '.') {
    double p = 0;
    if (std::sscanf(line, "%lf", &p) == 1) {
      if (percentBase_ < 0) percentBase_ = p;
      // Stretches the rest of the range to 0-100: with base 40, a printed 70 becomes 100 * 30 / 60
      // = 50. A base of 100 would divide by zero. Without a -C line the base stays 0 and the
      // figure is unchanged.
      if (percentBase_ < 100) p = 100 * (p - percentBase_) / (100 - percentBase_);
      e.hints.push_back(percentHint(p));
      e.writerPercent = wholePercent(p);
    }
  }
  return e;
}

GrowisofsOutput::Event GrowisofsOutput::parseBlankLine(const char* line) {
  Event e;
  int64_t percent = 0, total = 0;
  if (bytesProgress(line, &percent, &total)) {
    e.hints.push_back(percentHint(static_cast<double>(percent)));
    e.writerPercent = static_cast<int32_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  }
  return e;
}

std::string GrowisofsOutput::capacityHint(const MediumInfo& m) {
  // A block is 2048 bytes, so doubling gives kilobytes: 2295104 blocks are 4590208.
  return "capacity " + std::to_string(m.totalBlocks * 2) + " " + std::to_string(m.currentBlocks * 2) + " " +
         std::to_string(m.remainingBlocks * 2);
}

bool GrowisofsOutput::parseFormatLine(const char* line, double* percent) {
  double value = 0;
  if (std::sscanf(line, "* formatting %lf", &value) != 1) return false;
  *percent = value;
  return true;
}
