// dvd+rw-mediainfo-dummy: dvd+rw-mediainfo for the simulated drives.
//
// Names the mounted medium and whether it is blank, in the lines of dvd+rw-mediainfo.
#include <cstdio>
#include <memory>
#include <string>

#include "sim/SimDirectory.h"
#include "sim/SimDrive.h"
#include "sim/SimTool.h"

namespace {

const char* mediaLine(const SimDrive& d) {
  std::string kind = d.disc();
  if (kind == "DVD+RW") return "1Ah, DVD+RW";
  if (kind == "DVD+R") return "1Bh, DVD+R";
  if (kind == "DVD-RW") return d.get("formatted") == "1" ? "13h, DVD-RW Restricted Overwrite" : "14h, DVD-RW Sequential";
  if (kind == "DVD-R") return "11h, DVD-R Sequential";
  if (kind == "DVD-ROM") return "10h, DVD-ROM";
  if (kind == "CD-RW") return "0Ah, CD-RW";
  if (kind == "CD-R") return "09h, CD-R";
  return "08h, CD-ROM";
}

int run(int argc, char** argv) {
  if (argc != 2) {
    std::printf("- usage: dvd+rw-mediainfo /dev/dvd\n");
    return 1;
  }
  auto drive = SimDirectory::find(argv[1]);
  if (!drive) {
    std::printf(":-( unable to open(\"%s\"): No such file or directory\n", argv[1]);
    return 1;
  }
  std::printf("INQUIRY:                [%-8.8s][%-16.16s][%-4.4s]\n", drive->get("vendor").c_str(),
              drive->get("model").c_str(), drive->get("revision").c_str());
  if (!drive->seesDisc()) {
    std::printf(":-( no media mounted, exiting...\n");
    return 1;
  }
  std::printf("GET [CURRENT] CONFIGURATION:\n");
  std::printf(" Mounted Media:         %s\n", mediaLine(*drive));
  std::printf(" Media ID:              TRVSIM/001\n");
  std::printf("READ DISC INFORMATION:\n");
  const char* status = drive->blank() ? "blank" : (drive->closed() || drive->isOverwritable()) ? "complete" : "appendable";
  std::printf(" Disc status:           %s\n", status);
  std::printf(" Number of Sessions:    %d\n", drive->sessionCount() > 0 ? drive->sessionCount() : 1);
  std::printf("READ CAPACITY:          %lld*2048=%lld\n", static_cast<long long>(drive->endOfData()),
              static_cast<long long>(drive->endOfData() * 2048));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return SimTool::run(argc, argv, run, SimTool::sadFace); }
