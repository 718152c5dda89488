// CdrecordInterface: argument forms of the cdrecord calls and the parsers of its lines.
#include "burn/CdrecordInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/Config.h"
#include "proc/Process.h"

const char* CdrecordInterface::path() { return path(Config::instance()); }

const char* CdrecordInterface::path(const Config& config) { return config.getToolPath("cdrecord"); }

void CdrecordInterface::addDev(Process& p, const std::string& dev) { p.addArg("dev=%s", dev.c_str()); }

void CdrecordInterface::addVersionProbe(Process& p) { p.addArg("-version"); }

void CdrecordInterface::addOptionProbe(Process& p) { p.addArg("-help"); }

void CdrecordInterface::addScanbus(Process& p, bool atapi) {
  if (atapi) addDev(p, "ATAPI");
  p.addArg("-scanbus");
}

void CdrecordInterface::addCapabilities(Process& p, const std::string& dev) {
  addDev(p, dev);
  p.addArg("-prcap");
}

// Keeps the maximum over all lines fed in, so their order doesn't matter; the caller starts with a
// fresh Speeds for each drive. A line that doesn't fit leaves the record as it was.
void CdrecordInterface::parseCapabilityLine(const char* line, Speeds* speeds) {
  const char* figures = std::strstr(line, "(CD");
  if (figures == nullptr) return;
  int cd = 0;
  int dvd = 0;
  // Both figures must be read and neither may be negative, otherwise the line is skipped whole.
  if (std::sscanf(figures, "(CD %dx, DVD %dx)", &cd, &dvd) != 2 || cd < 0 || dvd < 0) return;
  const char* text = line;
  while (*text == ' ' || *text == '\t') ++text;
  if (std::strncmp(text, "Maximum read", 12) == 0) {
    // A read figure above 52 is cut down to 52, whereas a write figure above it is not counted as
    // a CD speed at all.
    speeds->cdRead = std::max(speeds->cdRead, std::min(cd, kFastestCd));
  } else if (std::strncmp(text, "Maximum write speed", 19) == 0 || std::strncmp(text, "Write speed #", 13) == 0) {
    // For "(CD 125x, DVD 16x)" cdWrite stays as it is, while dvdWrite still rises to 16.
    if (cd <= kFastestCd) speeds->cdWrite = std::max(speeds->cdWrite, cd);
    speeds->dvdWrite = std::max(speeds->dvdWrite, dvd);
  }
}

void CdrecordInterface::addInquiry(Process& p, const std::string& dev) {
  addDev(p, dev);
  p.addArg("-inq");
}

void CdrecordInterface::addDiscProbe(Process& p, const std::string& dev) {
  addDev(p, dev);
  p.addArg("-inq");
  p.addArg("-V");
}

void CdrecordInterface::addDiscQuery(Process& p, const std::string& dev, DiscQuery query) {
  addDev(p, dev);
  p.addArg(query == kToc ? "-toc" : query == kAtip ? "-atip" : "-msinfo");
}

void CdrecordInterface::addTray(Process& p, const std::string& dev, bool eject) {
  addDev(p, dev);
  p.addArg(eject ? "-eject" : "-load");
}

bool CdrecordInterface::parseVersionLine(const char* line, std::string* version) {
  char first[1024];
  char second[1024];
  // A line shorter than the buffers can't hold a word that the 1023 character limit would cut.
  if (line == nullptr || std::strlen(line) >= sizeof first) return false;
  if (std::sscanf(line, "%1023s %1023s", first, second) != 2) return false;
  *version = std::string(first) + " " + second;
  return true;
}

bool CdrecordInterface::isCompatibilityLine(const char* line) {
  return line != nullptr && std::strncmp(line, "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version ",
                                         std::strlen("Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version ")) == 0;
}

bool CdrecordInterface::isPatchedVersion(const char* line) {
  char first[1024];
  char second[1024];
  // The compatibility line has to be ruled out before the word test, because its second word
  // contains "dvd" and would pass.
  if (line == nullptr || std::strlen(line) >= sizeof first || isCompatibilityLine(line)) return false;
  if (std::sscanf(line, "%1023s %1023s", first, second) != 2) return false;
  // The first word may carry the mark in capitals or small letters, the second only in small
  // letters.
  return std::strstr(first, "DVD") != nullptr || std::strstr(first, "dvd") != nullptr ||
         std::strstr(second, "dvd") != nullptr;
}

bool CdrecordInterface::offersGracetime(const char* line) {
  return line != nullptr && std::strstr(line, "gracetime=#") != nullptr;
}

// Fills a local record and copies it out at the end, so `out` is untouched when the result is
// false.
bool CdrecordInterface::parseScanLine(const char* line, ScanLine* out) {
  if (std::strstr(line, "CD-ROM") == nullptr && std::strstr(line, "WORM") == nullptr) return false;
  ScanLine scan;
  if (std::sscanf(line, "%d,%d,%d", &scan.bus, &scan.target, &scan.lun) != 3) return false;
  const char* p = std::strchr(line, '\'');
  if (p == nullptr) return false;
  // Vendor and model are the first two quoted texts; the third quote closes the model.
  int quotes = 0;
  // The scan starts just behind the first quote, thus inside the vendor. Quote 1 ends the vendor,
  // quote 2 opens the model, quote 3 ends it and stops the loop, so later quoted text is not read.
  // 'ACME ' 'CDRW 48X' gives the model "ACME CDRW 48X" and the key text "ACMECDRW48X"; the blank
  // between the two quoted texts is dropped.
  bool inside = true;
  for (++p; *p != '\0'; ++p) {
    if (*p == '\'') {
      if (++quotes == 3) break;
      inside = !inside;
      continue;
    }
    if (!inside) continue;
    scan.model += *p;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
    // below the blank and vanish from the key text.
    if (static_cast<unsigned char>(*p) > ' ' && *p != '=') scan.keyText += *p;
  }
  *out = scan;
  return true;
}

bool CdrecordInterface::parseInquiryLine(const char* line, std::string* text) {
  // Both spellings of the identification label are accepted, and the label must start the line.
  if (std::strncmp(line, "Vendor_info", 11) != 0 && std::strncmp(line, "Identifikation", 14) != 0 &&
      std::strncmp(line, "Identification", 14) != 0 && std::strncmp(line, "Revision", 8) != 0) {
    return false;
  }
  const char* open = std::strchr(line, '\'');
  if (open == nullptr) return false;
  const char* close = std::strchr(open + 1, '\'');
  // If the closing quote is missing, the rest of the line is taken. Empty quotes give an empty
  // text and still count as a match.
  std::string value = close != nullptr ? std::string(open + 1, close) : std::string(open + 1);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  *text = value;
  return true;
}
