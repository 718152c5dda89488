// MkisofsInterface: argument forms of the mkisofs calls and the parser of its messages.
#include "burn/MkisofsInterface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "burn/CdrecordInterface.h"
#include "burn/Process.h"
#include "config/Config.h"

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

MkisofsInterface::LineKind MkisofsInterface::parseLine(const char* line, double* number) {
  int extents = 0;
  if (std::sscanf(line, "Total extents scheduled to be written = %d", &extents) == 1) {
    *number = extents;
    return kTotalExtents;
  }
  char* end = nullptr;
  long value = std::strtol(line, &end, 10);
  if (end == line) return kOther;
  *number = static_cast<double>(value);
  if (std::strncmp(end, " extents written", 16) == 0) return kExtentsWritten;
  if (*end == ' ') return kKilobytes;
  if (*end == '.') {
    float percent = 0;
    if (std::sscanf(line, "%f", &percent) == 1) *number = percent;
    return kPercent;
  }
  return kNumber;
}
