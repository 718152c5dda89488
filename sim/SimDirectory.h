// SimDirectory: the directory of simulated drives and how tools address a drive.
//
// Tools name a drive the ways the server hands drives to them:
//   - "b,t,l" or "ATAPI:b,t,l": the address the bus scan lists;
//   - "/dev/scdN" or "/dev/srN": the device file that writer detection assigns to
//     the N-th drive of the bus scan (counted from 0, in the scan's order), which
//     is also what DVD tools and the verify tool are given;
//   - the drive's directory, or its "medium" file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/SimDrive.h"

namespace SimDirectory {

// $TRVsimulationDir when set, else the "sim" directory below the server's home.
std::string path();

// Every drive, in bus-scan order (by bus, target and lun).
std::vector<std::unique_ptr<SimDrive>> drives();

// The drive a tool was told to use, or null when `given` names none.
std::unique_ptr<SimDrive> find(const std::string& given);

// The medium file of the simulated drive that `dev` names, in any of the forms
// above: "0,0,0", "ATAPI:0,0,0", "/dev/scdN" or "/dev/srN" as the writer table holds
// them after detection. It reads like the disc's block device, so that in
// simulation mkisofs continues a disc with "-M <this file>" and the "-C" numbers
// of "cdrecord -msinfo" (it reads the previous session at the block the first
// number gives); a drive address after "-M" makes mkisofs fail. "" when no
// simulated drive answers to `dev`. Reads the simulation directory of path().
std::string mediumFile(const std::string& dev);

// The device file writer detection gives the drive at scan position `index`.
std::string rawDevicePath(int index);

// The scan position of the drive in `driveDir`, or -1.
int scanIndex(const std::string& driveDir);

}  // namespace SimDirectory
