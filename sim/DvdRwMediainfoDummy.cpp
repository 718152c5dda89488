// dvd+rw-mediainfo-dummy: dvd+rw-mediainfo for the simulated drives.
//
// Names the mounted medium by its profile and tells whether it is blank, in the
// lines of dvd+rw-mediainfo on standard output; failures go to standard error and
// end with 128 + errno, as the real tool's do.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/SimDirectory.h"
#include "sim/SimDrive.h"
#include "sim/SimTool.h"

namespace {

using SimTool::err;
using SimTool::out;

// The profile of GET CONFIGURATION and its name.
const char* mediaLine(const SimDrive& d) {
  std::string kind = d.disc();
  if (kind == "DVD+RW") return "1Ah, DVD+RW";
  if (kind == "DVD+R") return "1Bh, DVD+R";
  // A DVD-RW is the one kind whose profile also depends on the "formatted" flag.
  if (kind == "DVD-RW") return d.get("formatted") == "1" ? "13h, DVD-RW Restricted Overwrite" : "14h, DVD-RW Sequential";
  if (kind == "DVD-R") return "11h, DVD-R Sequential";
  if (kind == "DVD-ROM") return "10h, DVD-ROM";
  if (kind == "CD-RW") return "0Ah, CD-RW";
  if (kind == "CD-R") return "09h, CD-R";
  // A kind matched by none of the tests above is also reported as a CD-ROM.
  return "08h, CD-ROM";
}

int run(int argc, char** argv) {
  if (argc != 2) {
    err("usage: dvd+rw-mediainfo /dev/dvd\n");
    return 128 + EINVAL;
  }
  auto drive = SimDirectory::find(argv[1]);
  if (!drive) {
    err("%s: unable to open: No such file or directory\n", argv[1]);
    return 128 + ENOENT;
  }
  // Each field is padded and cut to its fixed width of 8, 16 or 4 characters.
  out("INQUIRY:                [%-8.8s][%-16.16s][%-4.4s]\n", drive->get("vendor").c_str(),
      drive->get("model").c_str(), drive->get("revision").c_str());
  // This test comes after the INQUIRY line, so a drive without a disc still tells its vendor and
  // model.
  if (!drive->seesDisc()) {
    err(":-( no media mounted, exiting...\n");
    return 128 + ENOMEDIUM;
  }
  bool dvd = drive->isDvd();
  int speed = static_cast<int>(dvd ? drive->getInt("dvdSpeed", 8) : drive->getInt("cdSpeed", 16));
  // KB/s at 1x. With the default speeds a DVD shows 8.0x1385=11080KB/s and a CD 16.0x176=2816KB/s.
  int unit = dvd ? 1385 : 176;
  out("GET [CURRENT] CONFIGURATION:\n");
  out(" Mounted Media:         %s\n", mediaLine(*drive));
  if (dvd) out(" Media ID:              TRVSIM/001\n");
  out(" Current Write Speed:   %.1fx%d=%dKB/s\n", static_cast<double>(speed), unit, speed * unit);
  out(" Write Speed #0:        %.1fx%d=%dKB/s\n", static_cast<double>(speed), unit, speed * unit);
  bool blank = drive->blank();
  // Blank is tested first, so an empty overwritable disc counts as blank and not as complete.
  const char* status = blank ? "blank" : (drive->closed() || drive->isOverwritable()) ? "complete" : "appendable";
  // A blank disc still reports one session, and below one track, although none is recorded.
  int sessions = drive->sessionCount() > 0 ? drive->sessionCount() : 1;
  int tracks = static_cast<int>(drive->tracks().size());
  out("READ DISC INFORMATION:\n");
  out(" Disc status:           %s\n", status);
  out(" Number of Sessions:    %d\n", sessions);
  out(" State of Last Session: %s\n", blank ? "empty" : drive->closed() || drive->isOverwritable() ? "complete" : "incomplete");
  // An open disc with 2 tracks gives 3, a closed one 2, and a blank one 1.
  out(" \"Next\" Track:          %d\n", tracks + (drive->closed() ? 0 : 1));
  out(" Number of Tracks:      %d\n", tracks > 0 ? tracks : 1);
  out("READ TRACK INFORMATION[#%d]:\n", tracks > 0 ? tracks : 1);
  // back() must not be called on an empty list, so this relies on a disc that is not blank having
  // at least one track.
  int64_t trackStart = blank ? 0 : drive->tracks().back().start;
  int64_t trackSize = blank ? 0 : drive->tracks().back().length;
  out(" Track State:           %s\n", blank ? "blank" : "complete");
  out(" Track Start Address:   %lld*2KB\n", static_cast<long long>(trackStart));
  out(" Free Blocks:           %lld*2KB\n",
      static_cast<long long>(drive->closed() ? 0 : drive->capacity() - drive->nextWritable()));
  out(" Track Size:            %lld*2KB\n", static_cast<long long>(trackSize));
  // The end of the data in blocks, then in bytes: 1000 blocks print as 1000*2048=2048000.
  out("READ CAPACITY:          %lld*2048=%lld\n", static_cast<long long>(drive->endOfData()),
      static_cast<long long>(drive->endOfData() * 2048));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The handler turns an exception's message into the tool's ":-(" line and gives 128 + EIO as the
  // status.
  return SimTool::run(argc, argv, run, [](const char* message) {
    SimTool::err(":-( %s\n", message);
    return 128 + EIO;
  });
}
