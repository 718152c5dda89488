// growisofs-dummy: growisofs for the simulated DVD drives.
//
// Writes a new disc (-Z) or adds a session (-M) with the real mkisofs named by
// $MKISOFS, or writes a ready image ("-Z dev=image", "dev=/dev/zero" to overwrite a
// whole disc), printing the progress and closing lines growisofs prints.
//
// Rewritable DVDs that are formatted have no real sessions: as growisofs does, each
// addition is written behind the data and its volume descriptors are copied to
// block 16, so the disc always reads as one file system holding everything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lang/Fd.h"
#include "sim/ChildProcess.h"
#include "sim/DriveLock.h"
#include "sim/Pacer.h"
#include "sim/SimDirectory.h"
#include "sim/SimDrive.h"
#include "sim/SimIo.h"
#include "sim/SimTool.h"

namespace {

// Simulates one burn, from the command line to the saved drive state. run() parses the options,
// locks and loads the drive, and turns down a disc or a mix of options that cannot be written. It
// then picks a Feed (zeros, an image file or the output of mkisofs) and works out the size, so
// that too small a disc is refused before the medium is touched. A loop moves the feed onto the
// medium file at the Pacer's rate, and the track list is updated and saved only after that loop
// has ended well.
const double kDvdBytesPerSpeed = 1352.0 * 1024;  // growisofs counts 1x as 1352 KiB/s

using SimTool::err;
using SimTool::out;

// What parseArgs() found. A speed of 0 means that no limit was asked for, and mkisofsArgs keeps
// the words not known here in their order.
struct Options {
  bool append = false;  // -M
  std::string device;
  std::string image;  // after "=" in the device argument
  bool dryRun = false, notray = false, dvdCompat = false;
  int speed = 0;
  std::vector<std::string> mkisofsArgs;
};

// Returns false when no device was named, which includes a -Z or -M as the last word with nothing
// behind it.
bool parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-Z" || a == "-M" || a.rfind("-Z/", 0) == 0 || a.rfind("-M/", 0) == 0) {
      o->append = a[1] == 'M';
      // The device may be glued on ("-Z/dev/dvd") or be the next word, which is then consumed
      // here.
      std::string dev = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? argv[++i] : "");
      size_t eq = dev.find('=');
      // "/dev/dvd=a.iso" splits into device "/dev/dvd" and image "a.iso". Without "=", eq is npos
      // and substr() takes the whole word.
      o->device = dev.substr(0, eq);
      if (eq != std::string::npos) o->image = dev.substr(eq + 1);
    } else if (a.rfind("-use-the-force-luke", 0) == 0) {
      // Only "notray" is looked for; other hints in this option are dropped and do not reach
      // mkisofs.
      o->notray = a.find("notray") != std::string::npos;
    } else if (a == "-dry-run") {
      o->dryRun = true;
    } else if (a == "-dvd-compat") {
      o->dvdCompat = true;
    } else if (a.rfind("-speed=", 0) == 0) {
      o->speed = std::atoi(a.c_str() + 7);
    } else if (a == "-overburn" || a == "-poor-man") {
      continue;
    } else {
      o->mkisofsArgs.push_back(a);
    }
  }
  return !o->device.empty();
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// Where the data of one write comes from.
class Feed {
 public:
  // run() deletes feeds through a pointer to Feed, so the destructor has to be virtual.
  virtual ~Feed() = default;
  // Fills `buf`; the count of bytes, 0 at the end, -1 on an error.
  virtual ssize_t read(char* buf, size_t n) = 0;
  // The descriptor the bytes come from, -1 when they are made up.
  virtual int fd() const { return -1; }
};

// Borrows its descriptor and never closes it: the image's Fd or the ChildProcess in run() must
// stay alive while the feed is read.
class FdFeed : public Feed {
 public:
  explicit FdFeed(int fd) : fd_(fd) {}
  ssize_t read(char* buf, size_t n) override { return SimIo::readFull(fd_, buf, n); }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

// Hands out a fixed number of zero bytes, then 0 for the end. It keeps the default fd() of -1, so
// its data never takes the direct path in run().
class ZeroFeed : public Feed {
 public:
  explicit ZeroFeed(int64_t bytes) : left_(bytes) {}
  ssize_t read(char* buf, size_t n) override {
    size_t k = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    std::memset(buf, 0, k);
    left_ -= static_cast<int64_t>(k);
    return static_cast<ssize_t>(k);
  }

 private:
  int64_t left_;
};

// growisofs ends with errno values: 128 + errno for what stops it before it
// writes, as below.
int fatal(int error) { return 128 + error; }

int run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
    out("* growisofs by <appro@fy.chalmers.se>, version 7.1,\n");
    out("  front-ending to mkisofs: simulated drives of TRVserver\n");
    return 0;
  }
  Options o;
  if (!parseArgs(argc, argv, &o)) {
    err("growisofs: previous \"session\" device is not specified, do use -M or -Z option\n");
    return fatal(EINVAL);
  }
  const char* dev = o.device.c_str();
  auto found = SimDirectory::find(o.device);
  if (!found) {
    err(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", dev);
    return fatal(ENOENT);
  }
  // The lock is taken before the state is loaded and held until run() returns, so another tool
  // that locks the drive cannot change it between the load and the save.
  DriveLock lock(found->dir());
  auto drive = SimDrive::load(found->dir());
  if (drive->consumeCounted("busy")) {
    // Saved before the early return, or the change made by consumeCounted() would be lost with
    // this process.
    drive->save();
    err(":-( unable to open64(\"%s\",O_RDWR): Device or resource busy\n", dev);
    return fatal(EBUSY);
  }
  // The profile of GET CONFIGURATION; 0 when the drive sees no disc.
  std::string kind = drive->seesDisc() ? drive->disc() : "";
  if (kind.empty() || !drive->isDvd() || kind == "DVD-ROM" || !drive->writes(kind)) {
    // Whatever is neither empty nor a CD falls through to 0x10, including a recordable DVD that
    // this drive cannot write.
    int profile = kind.empty() ? 0 : kind == "CD-ROM" ? 8 : kind == "CD-R" ? 9 : kind == "CD-RW" ? 0xA : 0x10;
    err(":-( %s: media is not recognized as recordable DVD: %X\n", dev, profile);
    return fatal(EMEDIUMTYPE);
  }
  bool zero = o.image == "/dev/zero";
  if (o.image.empty() && o.mkisofsArgs.empty()) {
    err(":-( no mkisofs options specified, aborting...\n");
    return fatal(EINVAL);
  }
  if (!o.image.empty() && !o.mkisofsArgs.empty()) {
    err(":-( no mkisofs options are permitted with =, aborting...\n");
    return fatal(EINVAL);
  }

  bool preformat = kind == "DVD+RW" && drive->get("formatted") != "1";
  // A DVD+RW counts as overwritable even before it is formatted, since the pre-formatting below is
  // part of the same run.
  bool overwrite = drive->isOverwritable() || kind == "DVD+RW";
  if (o.append && drive->blank()) {
    // There is no volume descriptor to continue from.
    err(":-( unable to pread64(2) primary volume descriptor: Input/output error\n");
    err("    you most likely want to use -Z option.\n");
    return fatal(EINVAL);
  }
  bool append = o.append;
  bool quickBlank = false;
  // Media written in sequence: -M needs a disc that is still open, and -Z a blank one. A used
  // DVD-RW is the exception, as it can be blanked on the way.
  if (!overwrite) {
    if (append && drive->closed()) {
      err(":-( media is not appendable\n");
      return fatal(EMEDIUMTYPE);
    }
    if (!append && !drive->blank()) {
      if (kind != "DVD-RW") {
        err(":-( %s: media is not blank, aborting...\n", dev);
        return fatal(EMEDIUMTYPE);
      }
      quickBlank = true;
    }
  }
  // First block to write. Every offset into the medium below is start * 2048 plus the bytes done
  // so far.
  int64_t start = append ? drive->nextWritable() : 0;
  int64_t capacity = drive->capacity();

  std::unique_ptr<ChildProcess> mkisofs;
  std::unique_ptr<Feed> feed;
  Fd imageFd, previous;
  int64_t totalBytes = 0;
  std::string executing;
  std::vector<std::string> mkisofsArgv;
  char seek[64];
  // The seek value counts output blocks of 32k, which are 16 disc blocks each: a start of 4096
  // prints as seek=256.
  std::snprintf(seek, sizeof seek, "%lld", static_cast<long long>(start / 16));
  if (zero) {
    totalBytes = (capacity - start) * 2048;
    feed = std::make_unique<ZeroFeed>(totalBytes);
    executing = "builtin_dd if=/dev/zero of=" + o.device + " obs=32k seek=" + seek;
  } else if (!o.image.empty()) {
    imageFd.reset(::open(o.image.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!imageFd.valid() || ::fstat(imageFd.get(), &st) != 0) {
      // Kept at once, because printing the message may change errno before the status is made from
      // it.
      int error = errno;
      err(":-( unable to open64(\"%s\",O_RDONLY): %s\n", o.image.c_str(), std::strerror(error));
      return fatal(error);
    }
    totalBytes = st.st_size;
    feed = std::make_unique<FdFeed>(imageFd.get());
    executing = "builtin_dd if=" + o.image + " of=" + o.device + " obs=32k seek=" + seek;
  } else {
    const char* env = std::getenv("MKISOFS");
    std::string program = env != nullptr && *env ? env : "mkisofs";
    std::vector<std::string> args = {program};
    if (append) {
      // As growisofs, mkisofs reads the previous session through a descriptor
      // of the drive that it inherits.
      previous.reset(::open(drive->mediumPath().c_str(), O_RDONLY));
      if (!previous.valid()) {
        err(":-( unable to open64(\"%s\",O_RDONLY): %s\n", dev, std::strerror(errno));
        return fatal(EIO);
      }
      args.push_back("-C");
      // -C takes the start of the last session and the start of the new one. An overwritable disc
      // has its merged file system at block 0, hence the 0.
      args.push_back(std::to_string(overwrite ? 0 : drive->lastSessionStart()) + "," + std::to_string(start));
      args.push_back("-M");
      args.push_back("/dev/fd/" + std::to_string(previous.get()));
    }
    args.insert(args.end(), o.mkisofsArgs.begin(), o.mkisofsArgs.end());
    executing = joined(args) + " | builtin_dd of=" + o.device + " obs=32k seek=" + seek;
    if (!o.dryRun) {
      // mkisofs runs twice: first only to print the size, so that space can be checked and
      // progress shown, and later to make the data.
      std::vector<std::string> sizeArgs = args;
      // Inserted at index 1, since the program name has to stay the first argument.
      sizeArgs.insert(sizeArgs.begin() + 1, {"-quiet", "-print-size"});
      ChildProcess sizer(sizeArgs, true, true);
      char buf[256];
      // One byte is left free for the terminator added below.
      ssize_t n = SimIo::readFull(sizer.stdoutFd(), buf, sizeof buf - 1);
      // Must follow the read, because wait() closes our end of the pipe.
      int rc = sizer.wait();
      buf[n > 0 ? n : 0] = '\0';
      if (rc != 0 || n <= 0) {
        err(":-( %s has failed: %d\n", program.c_str(), rc);
        return 1;
      }
      // The printed size counts blocks of 2048 bytes.
      totalBytes = std::atoll(buf) * 2048;
    }
    mkisofsArgv = args;
  }
  // Rounded up, as a partly filled block takes a whole one: 2049 bytes need 2 blocks.
  int64_t totalBlocks = (totalBytes + 2047) / 2048;
  // In a dry run with mkisofs the size was not asked for and totalBytes is still 0, so only the
  // start is compared here.
  if (start + totalBlocks > capacity) {
    err(":-( %s: %lld blocks are free, %lld to be written!\n", dev, static_cast<long long>(capacity - start),
        static_cast<long long>(totalBlocks));
    return fatal(ENOSPC);
  }
  out("Executing '%s'\n", executing.c_str());
  // A dry run stops where the writing would begin.
  if (o.dryRun) return 0;
  if (!mkisofsArgv.empty()) {
    // From here on, an early return destroys the ChildProcess, which kills a mkisofs that is still
    // running.
    mkisofs = std::make_unique<ChildProcess>(mkisofsArgv, true);
    SimIo::widenPipe(mkisofs->stdoutFd());
    feed = std::make_unique<FdFeed>(mkisofs->stdoutFd());
  }
  if (preformat) {
    err("%s: pre-formatting blank DVD+RW...\n", dev);
    drive->set("formatted", "1");
  }
  if (quickBlank) err("%s: quick-blanking DVD-RW...\n", dev);

  int speed = static_cast<int>(drive->getInt("dvdSpeed", 8));
  // The option can only lower the drive's own speed: 4 on an 8x drive gives 4, and 16 gives 8.
  if (o.speed > 0) speed = std::min(speed, o.speed);
  err("%s: \"Current Write Speed\" is %.1fx1352KBps.\n", dev, static_cast<double>(speed));
  Pacer pacer(speed * kDvdBytesPerSpeed, drive->slowFactor());
  Fd medium;
  // Zeros are not stored, so medium stays invalid for them; the tests of medium.valid() in the
  // loop rely on that.
  if (!zero) {
    medium.reset(::open(drive->mediumPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!medium.valid()) {
      err(":-( unable to open64(\"%s\",O_RDWR): %s\n", dev, std::strerror(errno));
      return fatal(EACCES);
    }
    // A new disc drops the old contents, while an addition must keep the data in front of start.
    if (!append && ::ftruncate(medium.get(), 0) != 0) return fatal(EIO);
  }
  // Counted in blocks from the start of this write, not of the disc; -1 means no error is due.
  int64_t writeErrorAt = drive->fault("writeError").empty() ? -1 : drive->getInt("fault.writeError", 0);
  int64_t flipAt = zero ? -1 : drive->takeFlip();
  std::vector<char> buf(1 << 20);
  int64_t done = 0;
  err("%10lld/%lld ( 0.0%%) @0x, remaining ??:?? RBU   0.0%% UBU   0.0%%\n", 0LL, static_cast<long long>(totalBytes));
  int lastPercent = 0;
  bool hung = false;
  for (;;) {
    // Chunks clear of the write error go from the input onto the disc inside the
    // kernel; the rest pass through the buffer, to be stored in part.
    int64_t chunkBlocks = static_cast<int64_t>(buf.size() / 2048);
    // A chunk is 1 MiB, or 512 blocks. With writeErrorAt at 1000 the first chunk goes direct (0 +
    // 512), but the second would reach 1024 and is read into the buffer.
    bool direct = medium.valid() && feed->fd() >= 0 && (writeErrorAt < 0 || done / 2048 + chunkBlocks <= writeErrorAt);
    ssize_t n = direct ? SimIo::moveAt(feed->fd(), nullptr, medium.get(), start * 2048 + done, buf.size())
                       : feed->read(buf.data(), buf.size());
    if (n < 0) {
      err(":-( read failed: Input/output error\n");
      return fatal(EIO);
    }
    if (n == 0) break;
    int64_t blocks = (n + 2047) / 2048;
    // A direct chunk cannot get in here, as it ends at or before writeErrorAt, so buf does hold
    // the data. In the example of 1000, with 512 blocks done, the 488 good blocks are stored and
    // the message names start + 1000.
    if (writeErrorAt >= 0 && done / 2048 + blocks > writeErrorAt) {
      int64_t good = std::max<int64_t>(0, writeErrorAt - done / 2048) * 2048;
      if (medium.valid() && good > 0) SimIo::writeAt(medium.get(), buf.data(), static_cast<size_t>(good), start * 2048 + done);
      err(":-[ WRITE@LBA=%llxh failed with SK=3h/ASC=0Ch/ACQ=00h]: Input/output error\n",
          static_cast<unsigned long long>(start + writeErrorAt));
      err(":-( write failed: Input/output error\n");
      drive->save();
      return fatal(EIO);
    }
    if (!direct && medium.valid() && !SimIo::writeAt(medium.get(), buf.data(), static_cast<size_t>(n), start * 2048 + done)) {
      err(":-( write failed: No space left on device\n");
      return fatal(ENOSPC);
    }
    // Counts bytes and not blocks, so a last chunk of odd length is placed and shown exactly.
    done += n;
    pacer.advance(n);
    int percent = totalBytes > 0 ? static_cast<int>(done * 100 / totalBytes) : 100;
    // One line for each change of the whole percentage keeps the output short, however many chunks
    // there are.
    if (percent != lastPercent) {
      lastPercent = percent;
      double elapsed = pacer.elapsedSeconds();
      // Assumes that the rest goes at the average rate so far: 25 of 100 MB in 10 s leaves 10 * 75
      // / 25 = 30 s.
      double left = elapsed * static_cast<double>(totalBytes - done) / static_cast<double>(std::max<int64_t>(done, 1));
      double rate = elapsed > 0 ? static_cast<double>(done) / elapsed / kDvdBytesPerSpeed : 0;
      err("%10lld/%lld (%4.1f%%) @%.1fx, remaining %d:%02d RBU 100.0%% UBU  99.8%%\n", static_cast<long long>(done),
          static_cast<long long>(totalBytes), totalBytes > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(totalBytes) : 100.0,
          drive->slowFactor() > 0 ? static_cast<double>(speed) : std::min(rate, 999.9), static_cast<int>(left / 60),
          static_cast<int>(left) % 60);
      // Asked only once, after the first progress line of the loop, so that a hang falls in the
      // middle of a write.
      if (!hung) {
        hung = true;
        drive->hangIf("write");
      }
    }
  }
  if (mkisofs) {
    // The end of the pipe does not tell whether mkisofs succeeded. Its status is checked before
    // the tracks change, so a failed run is not recorded as a session.
    int rc = mkisofs->wait();
    if (rc != 0) {
      err(":-( mkisofs has failed: %d\n", rc);
      return 1;
    }
  }
  int64_t written = (done + 2047) / 2048;
  // The offset is limited to the last byte written, so the flip lands inside this write even when
  // flipAt lies beyond it.
  if (flipAt >= 0 && done > 0) SimIo::flipByte(medium.get(), start * 2048 + std::min(flipAt, done - 1));
  out("builtin_dd: %lld*2KB out @ average %.1fx1352KBps\n", static_cast<long long>(written),
      static_cast<double>(speed));
  err("%s: flushing cache\n", dev);
  if (overwrite) {
    if (kind == "DVD+RW") err("%s: stopping de-icing\n", dev);
    err("%s: writing lead-out\n", dev);
  } else {
    err("%s: closing track\n", dev);
    err("%s: %s\n", dev, o.dvdCompat ? "closing disc" : "closing session");
  }
  drive->hangIf("fixate");
  pacer.pause(o.dvdCompat ? 30 : 5);
  if (zero) {
    // Zeros leave nothing to read: a rewritable disc is as good as blank.
    drive->wipe();
    // On a disc that is written in sequence the zeros do use up the space: it becomes one closed
    // track over the full capacity.
    if (!overwrite) {
      drive->addTrack({1, 0, capacity, false, false});
      drive->set("closed", "1");
    }
  } else if (overwrite) {
    if (append) SimIo::copyVolumeDescriptors(medium.get(), start);
    // One track from block 0 to the end of the new data, as there are no real sessions here. With
    // start 1000 and 500 blocks written its length is 1500.
    drive->setTracks({{1, 0, start + written, false, false}});
  } else {
    if (!append) drive->setTracks({});  // a quick-blanked DVD-RW starts afresh
    // The new session takes the next number, so the old list has to be cleared before this for a
    // new disc.
    drive->addTrack({drive->sessionCount() + 1, start, written, false, false});
    if (o.dvdCompat) drive->set("closed", "1");
  }
  drive->save();
  if (!o.notray) err("%s: reloading tray\n", dev);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return SimTool::run(argc, argv, run, [](const char* message) {
    SimTool::err(":-( %s\n", message);
    return 128 + EIO;
  });
}
