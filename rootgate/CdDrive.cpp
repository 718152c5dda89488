// CdDrive: the device numbers and ioctls that tell a CD/DVD drive from other nodes.
#include "rootgate/CdDrive.h"

#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <cstring>

namespace {

const int kScsiCdromMajor = 11;
const int kScsiGenericMajor = 21;
// The block majors of the old IDE driver, whose hdX nodes may be ATAPI CD drives.
const int kIdeMajors[] = {3, 22, 33, 34, 56, 57, 88, 89, 90, 91};
const int kScsiTypeWorm = 4;
const int kScsiTypeRom = 5;

}  // namespace

namespace CdDrive {

bool mayBeCdDrive(const struct stat& st) {
  int m = static_cast<int>(major(st.st_rdev));
  if (S_ISCHR(st.st_mode)) return m == kScsiGenericMajor;
  if (!S_ISBLK(st.st_mode)) return false;
  if (m == kScsiCdromMajor) return true;
  for (int ide : kIdeMajors)
    if (m == ide) return true;
  return false;
}

bool isCdDrive(int fd, const struct stat& st) {
  if (S_ISBLK(st.st_mode)) return ioctl(fd, CDROM_GET_CAPABILITY, 0) >= 0;
  // The SCSI generic ioctl is only asked of SCSI generic nodes: ioctl numbers of
  // other drivers overlap and could mean anything there.
  if (S_ISCHR(st.st_mode) && static_cast<int>(major(st.st_rdev)) == kScsiGenericMajor) {
    sg_scsi_id id;
    std::memset(&id, 0, sizeof id);
    if (ioctl(fd, SG_GET_SCSI_ID, &id) != 0) return false;
    return id.scsi_type == kScsiTypeRom || id.scsi_type == kScsiTypeWorm;
  }
  return false;
}

}  // namespace CdDrive
