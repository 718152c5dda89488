// DriveSource: drives opened with root rights after the root gate's check, the rest as the caller.
#include "verify/DriveSource.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lang/Exception.h"
#include "rootgate/CdDrive.h"

// Called while root rights may still be held. Every failure gives the same invalid Fd, which
// prepare() takes as "not a drive" and leaves to a later open() with the caller's rights.
Fd DriveSource::openDrive(const std::string& path) {
  // An O_PATH descriptor opens no device, so the node's numbers are checked before
  // any driver sees an open; the drive is then opened through that very descriptor,
  // so no link changed in between can put another node in its place.
  Fd node(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat before;
  if (!node.valid() || ::fstat(node.get(), &before) != 0 || !CdDrive::mayBeCdDrive(before)) return Fd();
  std::string self = "/proc/self/fd/" + std::to_string(node.get());
  // O_NONBLOCK lets the open succeed without waiting for a disc; open() clears the flag before the
  // reads.
  Fd drive(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  // The opened descriptor must be the very node examined before, by device number, inode and file
  // system, and must then also pass the check that needs an open drive.
  if (!drive.valid() || ::fstat(drive.get(), &st) != 0 || st.st_rdev != before.st_rdev ||
      st.st_ino != before.st_ino || st.st_dev != before.st_dev || !CdDrive::isCdDrive(drive.get(), st))
    return Fd();
  return drive;
}

void DriveSource::dropRights() {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::geteuid() == uid && ::getegid() == gid) return;
  // The group goes first, because once the user id is given up the process may no longer change
  // its group. Setting real, effective and saved ids together leaves no saved id to return to; the
  // last test proves it by trying to become root again, which must fail unless the caller is root.
  if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 || ::geteuid() != uid ||
      ::getegid() != gid || (uid != 0 && ::setresuid(-1, 0, -1) == 0)) {
    std::fprintf(stderr, "TRVverify: cannot give up set-user-id rights\n");
    std::exit(2);
  }
}

// Drives have to be opened before dropRights(), as the caller may be unable to open them
// afterwards. The descriptors wait in drives_ until open() asks for the same path string.
void DriveSource::prepare(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    Fd drive = openDrive(path);
    if (drive.valid()) drives_[path] = std::move(drive);
  }
  dropRights();
}

bool DriveSource::isDrive(const std::string& path) {
  if (drives_.count(path) != 0) return true;
  struct stat st;
  // Answers for paths that prepare() did not keep and for those whose descriptor open() has
  // already taken. Any block or character device counts, so a wrong device reaches the message in
  // open() instead of passing for a reference file.
  return ::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

std::string DriveSource::imagePath(const std::string& path) { return isDrive(path) ? path : std::string(); }

std::unique_ptr<DiscReader> DriveSource::open(const std::string& path) {
  Fd fd;
  auto it = drives_.find(path);
  if (it != drives_.end()) {
    // The descriptor is handed over once; opening the same path again goes through the branch
    // below, with the rights the process has then.
    fd = std::move(it->second);
    drives_.erase(it);
  } else {
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) throw new Exception("cannot open %s (%s)", path.c_str(), std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw new Exception("cannot examine %s (%s)", path.c_str(), std::strerror(errno));
  if (S_ISCHR(st.st_mode))
    throw new Exception("%s is a character device; give the drive's block device (/dev/srN)", path.c_str());
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode))
    throw new Exception("%s is neither a drive nor a file", path.c_str());
  // Reads wait for the drive; only the open had to be quick.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  auto disc = std::make_unique<DiscReader>(std::move(fd), path);
  if (S_ISBLK(st.st_mode)) {
    // The result is ignored on purpose: a drive that refuses the limit is read at its own speed.
    if (speedLimit_ > 0) ::ioctl(disc->fd(), CDROM_SELECT_SPEED, speedLimit_);
    cdrom_multisession ms;
    std::memset(&ms, 0, sizeof ms);
    ms.addr_format = CDROM_LBA;
    // When the drive gives no later session, the reader keeps its default start of 0.
    if (::ioctl(disc->fd(), CDROMMULTISESSION, &ms) == 0 && ms.addr.lba > 0) disc->setLastSessionStart(ms.addr.lba);
    cdrom_tocentry first, second;
    std::memset(&first, 0, sizeof first);
    std::memset(&second, 0, sizeof second);
    first.cdte_track = 1;
    first.cdte_format = CDROM_LBA;
    second.cdte_track = 2;
    second.cdte_format = CDROM_LBA;
    // A first track that is audio, or a table of contents that cannot be read, leaves the reader's
    // -1 in place.
    if (::ioctl(disc->fd(), CDROMREADTOCENTRY, &first) == 0 && (first.cdte_ctrl & CDROM_DATA_TRACK) != 0) {
      if (::ioctl(disc->fd(), CDROMREADTOCENTRY, &second) != 0) {
        // Without a second track, the lead-out marks the end of the first. With track 1 at block 0
        // and the next start at 12000, the length is 12000 blocks.
        second.cdte_track = CDROM_LEADOUT;
        if (::ioctl(disc->fd(), CDROMREADTOCENTRY, &second) != 0) second.cdte_addr.lba = first.cdte_addr.lba;
      }
      disc->setFirstTrackBlocks(second.cdte_addr.lba - first.cdte_addr.lba);
    }
  }
  return disc;
}
