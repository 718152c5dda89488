// MkisofsInterface: argument forms of the mkisofs calls and the parser of its messages.
#include "burn/MkisofsInterface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "burn/CdrecordInterface.h"
#include "config/Config.h"
#include "proc/Process.h"

const char* MkisofsInterface::path() { return path(Config::instance()); }

const char* MkisofsInterface::path(const Config& config) { return config.getToolPath("mkisofs"); }

void MkisofsInterface::addVersionProbe(Process& p) { p.addArg("-version"); }

void MkisofsInterface::addPrintSize(Process& p) { p.addArg("-print-size"); }

bool MkisofsInterface::isRcNotice(const char* line) {
  return line != nullptr && std::strstr(line, ".mkisofsrc") != nullptr;
}

bool MkisofsInterface::parseVersionLine(const char* line, std::string* version) {
  return CdrecordInterface::parseVersionLine(line, version);
}

namespace {

// Tool output is not trusted: counts beyond any image are cut so that their
// kilobytes cannot overflow.
constexpr long long kMaxCount = 1LL << 40;

long long bounded(long long value) { return value > kMaxCount ? kMaxCount : value < -kMaxCount ? -kMaxCount : value; }

}  // namespace

MkisofsInterface::Message MkisofsInterface::readMessage(const char* line) {
  Message m;
  long long extents = 0;
  if (std::sscanf(line, "Total extents scheduled to be written = %lld", &extents) == 1) {
    m.kind = kTotalExtents;
    m.extents = bounded(extents);
    return m;
  }
  char* end = nullptr;
  long long value = std::strtoll(line, &end, 10);
  if (end == line) return m;
  value = bounded(value);
  if (std::strncmp(end, " extents written", 16) == 0) {
    m.kind = kExtentsWritten;
    m.extents = value;
    m.kilobytes = value * 2;
  } else if (*end == ' ') {
    m.kind = kKilobytes;
    m.kilobytes = value * 2;
  } else if (*end == '.') {
    m.kind = kPercent;
    double percent = static_cast<double>(value);
    if (std::sscanf(line, "%lf", &percent) != 1) percent = static_cast<double>(value);
    m.percent = percent;
    // Compared before converting: a figure like "1e999" must not reach the cast.
    m.wholePercent = !(percent > 0) ? 0 : percent >= 100 ? 100 : static_cast<int32_t>(percent);
  } else {
    m.kind = kNumber;
    m.extents = value;
  }
  return m;
}

MkisofsInterface::LineKind MkisofsInterface::parseLine(const char* line, double* number) {
  Message m = readMessage(line);
  switch (m.kind) {
    case kTotalExtents:
    case kExtentsWritten:
    case kNumber:
      *number = static_cast<double>(m.extents);
      break;
    case kKilobytes:
      *number = static_cast<double>(m.kilobytes / 2);
      break;
    case kPercent: {
      double percent = m.percent != m.percent ? 0 : m.percent;  // NaN reads as 0
      *number = percent > 1e6 ? 1e6 : percent < -1e6 ? -1e6 : percent;
      break;
    }
    case kOther:
      break;
  }
  return m.kind;
}

std::string MkisofsInterface::hintText(const Message& message) {
  char text[512];
  // "n extents written" begins with a blank after its number as well: the client
  // hears the final size in kilobytes like every count before it.
  if (message.kind == kKilobytes || message.kind == kExtentsWritten) {
    std::snprintf(text, sizeof text, "KByte %lld", static_cast<long long>(message.kilobytes));
  } else if (message.kind == kPercent) {
    std::snprintf(text, sizeof text, "percentDone %f", message.percent);
  } else {
    return "";
  }
  return text;
}

bool MkisofsInterface::parsePrintSize(const char* line, int64_t* extents) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  long long value = std::strtoll(p, &end, 10);
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *extents = bounded(value);
  return true;
}
