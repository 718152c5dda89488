// dvd+rw-format-dummy: dvd+rw-format for the simulated DVD drives.
//
// Formats a rewritable DVD: a brand-new DVD+RW, a DVD-RW into restricted overwrite
// mode, or any of them again with -force; "-blank" returns a DVD-RW to sequential
// mode. Formatting and blanking leave the disc empty. As the real tool, which does
// its work in a child and always ends with 0 itself, every run ends with status 0:
// only the messages on standard error tell how it went.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "sim/DriveLock.h"
#include "sim/Pacer.h"
#include "sim/SimDirectory.h"
#include "sim/SimDrive.h"
#include "sim/SimTool.h"

namespace {

using SimTool::err;

// Progress as dvd+rw-format shows it: the number is rewritten in place with
// backspaces after "* <action> ".
void progress(const SimDrive& drive, const char* action, double seconds) {
  Pacer pacer(1, drive.slowFactor());
  char last[16] = "";
  for (int step = 0; step <= 20; ++step) {
    char now[16];
    std::snprintf(now, sizeof now, "%.1f%%", step * 5.0);
    if (step == 0) {
      err("* %s %s", action, now);
      drive.hangIf("format");
    } else {
      err("%.*s%s", static_cast<int>(std::strlen(last)), "\b\b\b\b\b\b\b\b", now);
    }
    std::strcpy(last, now);
    pacer.pause(seconds / 20);
  }
  err("\n");
}

int run(int argc, char** argv) {
  err("* BD/DVD\u00b1RW/-RAM format utility by <appro@fy.chalmers.se>, version 7.1.\n");
  bool force = false, blank = false, fullBlank = false;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-force" || a.rfind("-force=", 0) == 0) {
      force = true;
    } else if (a == "-blank" || a == "-blank=full") {
      blank = true;
      fullBlank = a == "-blank=full";
    } else if (a == "-lead-out" || a.rfind("-ssa", 0) == 0) {
      continue;
    } else if (a[0] != '-' && device.empty()) {
      device = a;
    } else {
      device.clear();
      break;
    }
  }
  if (device.empty()) {
    err("- usage: dvd+rw-format [-force[=full]] [-lead-out|-blank[=full]]\n");
    err("         [-ssa[=none|default|max|XXXm]] /dev/dvd\n");
    return 0;
  }
  auto found = SimDirectory::find(device);
  if (!found) {
    err(":-( unable to open(\"%s\"): No such file or directory\n", device.c_str());
    return 0;
  }
  DriveLock lock(found->dir());
  auto drive = SimDrive::load(found->dir());
  std::string kind = drive->seesDisc() ? drive->disc() : "";
  if ((kind != "DVD+RW" && kind != "DVD-RW") || !drive->writes(kind)) {
    err(":-( mounted media doesn't appear to be DVD\u00b1RW, DVD-RAM or Blu-ray\n");
    return 0;
  }
  bool formatted = drive->get("formatted") == "1";
  if (kind == "DVD+RW") {
    err("* 4.7GB DVD+RW media detected.\n");
    if (blank) {
      err("- -blank is meaningful only with DVD-RW media\n");
      return 0;
    }
  } else {
    err("* 4.7GB DVD-RW media in %s mode detected.\n", formatted ? "Restricted Overwrite" : "Sequential");
  }
  if (blank) {
    // Back to sequential recording, empty.
    progress(*drive, "blanking", fullBlank ? 1800 : 60);
    drive->wipe();
    drive->set("formatted", "0");
    drive->save();
    return 0;
  }
  if (formatted && !force) {
    err("- media is already formatted, lead-out is currently at\n");
    err("  %lld KiB which is 100.0%% of total capacity.\n", static_cast<long long>(drive->capacity() * 2));
    err("- you have the option to re-run dvd+rw-format with:\n");
    err("  -lead-out  to elicit lead-out relocation for better\n");
    err("             DVD-ROM compatibility, data is not affected;\n");
    err("  -force     to enforce new format (not recommended)\n");
    err("             and wipe out the data.\n");
    return 0;
  }
  progress(*drive, "formatting", kind == "DVD+RW" ? 60 : 900);
  drive->wipe();
  drive->set("formatted", "1");
  drive->save();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return SimTool::run(argc, argv, run, [](const char* message) {
    SimTool::err(":-( %s\n", message);
    return 0;
  });
}
