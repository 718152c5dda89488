// dvd+rw-format-dummy: dvd+rw-format for the simulated DVD drives.
//
// Formats a rewritable DVD: a brand-new one, or any with -force. Formatting leaves
// the disc empty.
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

using SimTool::out;

int run(int argc, char** argv) {
  out("* DVD+-RW format utility for simulated drives, version 7.1.\n");
  bool force = false;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-force" || a.rfind("-force=", 0) == 0)
      force = true;
    else if (a == "-lead-out" || a == "-blank" || a.rfind("-blank=", 0) == 0 || a.rfind("-ssa", 0) == 0)
      continue;
    else if (a[0] != '-' && device.empty())
      device = a;
    else
      device.clear(), i = argc;
  }
  if (device.empty()) {
    out("- usage: dvd+rw-format [-force[=full]] [-lead-out|-blank[=full]] /dev/dvd\n");
    return 1;
  }
  auto found = SimDirectory::find(device);
  if (!found) {
    out(":-( unable to open(\"%s\"): No such file or directory\n", device.c_str());
    return 1;
  }
  DriveLock lock(found->dir());
  auto drive = SimDrive::load(found->dir());
  std::string kind = drive->disc();
  if (!drive->seesDisc() || (kind != "DVD+RW" && kind != "DVD-RW") || !drive->writes(kind)) {
    out(":-( mounted media doesn't appear to be DVD+-RW, DVD-RAM or Blu-ray\n");
    return 1;
  }
  bool formatted = drive->get("formatted") == "1";
  if (kind == "DVD+RW")
    out("* 4.7GB DVD+RW media detected.\n");
  else
    out("* 4.7GB DVD-RW media in %s mode detected.\n", formatted ? "Restricted Overwrite" : "Sequential");
  if (formatted && !force) {
    out("- media is already formatted, lead-out is currently at\n");
    out("  %lld KiB which is 100.0%% of total capacity.\n", static_cast<long long>(drive->capacity() * 2));
    out("- you have the option to re-run dvd+rw-format with:\n");
    out("  -force     to enforce new format (not recommended)\n");
    return 1;
  }
  Pacer pacer(1, drive->slowFactor());
  for (int step = 0; step <= 20; ++step) {
    out("* formatting %.1f%%\n", step * 5.0);
    if (step == 0) drive->hangIf("format");
    pacer.pause(1);
  }
  drive->wipe();
  drive->set("formatted", "1");
  drive->save();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return SimTool::run(argc, argv, run, SimTool::sadFace); }
