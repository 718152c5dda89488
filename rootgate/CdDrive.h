// CdDrive: whether a device node is a CD/DVD drive, for the programs that open
// drives with root rights (the root gate, the verify tool).
#pragma once

#include <sys/stat.h>

namespace CdDrive {

// Some devices act on being opened (a watchdog starts counting, a tape rewinds), so
// only nodes whose numbers can belong to a CD/DVD drive are opened at all: SCSI
// CD-ROM and old IDE block devices, and SCSI generic character devices.
bool mayBeCdDrive(const struct stat& st);

// Asks the opened node `fd` (whose fstat is `st`) whether it is a CD/DVD drive.
bool isCdDrive(int fd, const struct stat& st);

}  // namespace CdDrive
