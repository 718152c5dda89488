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

const double kDvdBytesPerSpeed = 1385000.0;

using SimTool::out;

struct Options {
  bool append = false;  // -M
  std::string device;
  std::string image;  // after "=" in the device argument
  bool dryRun = false, notray = false, dvdCompat = false;
  int speed = 0;
  std::vector<std::string> mkisofsArgs;
};

int usage() {
  std::fprintf(stderr, "- usage: growisofs [-dvd-compat] [-overburn] [-speed=1] -[ZM] /dev/dvd <mkisofs options>\n");
  return 1;
}

bool parseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-Z" || a == "-M" || a.rfind("-Z/", 0) == 0 || a.rfind("-M/", 0) == 0) {
      o->append = a[1] == 'M';
      std::string dev = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? argv[++i] : "");
      size_t eq = dev.find('=');
      o->device = dev.substr(0, eq);
      if (eq != std::string::npos) o->image = dev.substr(eq + 1);
    } else if (a.rfind("-use-the-force-luke", 0) == 0) {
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
  virtual ~Feed() = default;
  // Fills `buf`; the count of bytes, 0 at the end, -1 on an error.
  virtual ssize_t read(char* buf, size_t n) = 0;
};

class FdFeed : public Feed {
 public:
  explicit FdFeed(int fd) : fd_(fd) {}
  ssize_t read(char* buf, size_t n) override { return SimIo::readFull(fd_, buf, n); }

 private:
  int fd_;
};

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

int run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "-version") == 0) {
    out("growisofs 5.21, simulated drives of TRVserver\n");
    out("  front-ending to mkisofs\n");
    return 0;
  }
  Options o;
  if (!parseArgs(argc, argv, &o)) return usage();
  const char* dev = o.device.c_str();
  auto found = SimDirectory::find(o.device);
  if (!found) {
    out(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", dev);
    return 1;
  }
  DriveLock lock(found->dir());
  auto drive = SimDrive::load(found->dir());
  if (drive->consumeCounted("busy")) {
    drive->save();
    out(":-( unable to open64(\"%s\",O_RDWR): Device or resource busy\n", dev);
    return 1;
  }
  if (!drive->seesDisc()) {
    out(":-( %s: no media mounted, exiting...\n", dev);
    return 1;
  }
  std::string kind = drive->disc();
  if (!drive->isDvd() || kind == "DVD-ROM" || !drive->writes(kind)) {
    out(":-( %s: media is not recognized as recordable DVD: %X\n", dev, drive->isDvd() ? 0x10 : 9);
    return 1;
  }
  bool zero = o.image == "/dev/zero";
  if (o.image.empty() && o.mkisofsArgs.empty()) {
    out("%s: no mkisofs options specified, aborting...\n", "growisofs");
    return 1;
  }
  if (!o.image.empty() && !o.mkisofsArgs.empty()) {
    out("%s: no mkisofs options are permitted with =, aborting...\n", "growisofs");
    return 1;
  }

  if (kind == "DVD+RW" && drive->get("formatted") != "1") {
    out("%s: pre-formatting blank DVD+RW...\n", dev);
    if (!o.dryRun) drive->set("formatted", "1");
  }
  bool overwrite = drive->isOverwritable() || (kind == "DVD+RW" && o.dryRun);
  // Adding to a blank disc is the same as starting one.
  bool append = o.append && !drive->blank();
  if (!overwrite) {
    if (append && drive->closed()) {
      out(":-( media is not appendable\n");
      return 1;
    }
    if (!append && !drive->blank()) {
      if (kind == "DVD-RW") {
        out("%s: quick-blanking DVD-RW...\n", dev);
      } else {
        out(":-( %s: media is not blank, aborting...\n", dev);
        return 1;
      }
    }
  }
  int64_t start = append ? drive->nextWritable() : 0;
  int64_t capacity = drive->capacity();

  std::unique_ptr<ChildProcess> mkisofs;
  std::unique_ptr<Feed> feed;
  Fd imageFd;
  int64_t totalBytes = 0;
  if (zero) {
    totalBytes = (capacity - start) * 2048;
    feed = std::make_unique<ZeroFeed>(totalBytes);
  } else if (!o.image.empty()) {
    imageFd.reset(::open(o.image.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!imageFd.valid() || ::fstat(imageFd.get(), &st) != 0) {
      out(":-( unable to open64(\"%s\",O_RDONLY): No such file or directory\n", o.image.c_str());
      return 1;
    }
    totalBytes = st.st_size;
    feed = std::make_unique<FdFeed>(imageFd.get());
  } else {
    const char* env = std::getenv("MKISOFS");
    std::string program = env != nullptr && *env ? env : "mkisofs";
    std::vector<std::string> args = {program};
    if (append) {
      args.push_back("-C");
      args.push_back(std::to_string(overwrite ? 0 : drive->lastSessionStart()) + "," + std::to_string(start));
      args.push_back("-M");
      args.push_back(drive->mediumPath());
    }
    args.insert(args.end(), o.mkisofsArgs.begin(), o.mkisofsArgs.end());
    std::vector<std::string> sizeArgs = args;
    sizeArgs.insert(sizeArgs.begin() + 1, {"-quiet", "-print-size"});
    {
      ChildProcess sizer(sizeArgs, true, true);
      char buf[256];
      ssize_t n = SimIo::readFull(sizer.stdoutFd(), buf, sizeof buf - 1);
      int rc = sizer.wait();
      buf[n > 0 ? n : 0] = '\0';
      if (rc != 0 || n <= 0) {
        out(":-( %s has failed: %d\n", program.c_str(), rc);
        return 1;
      }
      totalBytes = std::atoll(buf) * 2048;
    }
    char seek[64];
    std::snprintf(seek, sizeof seek, "%lld", static_cast<long long>(start / 16));
    out("Executing '%s | builtin_dd of=%s obs=32k seek=%s'\n", joined(args).c_str(), dev, seek);
    mkisofs = std::make_unique<ChildProcess>(args, true);
    feed = std::make_unique<FdFeed>(mkisofs->stdoutFd());
  }
  int64_t totalBlocks = (totalBytes + 2047) / 2048;
  if (start + totalBlocks > capacity) {
    out(":-( %s: %lld blocks are free, %lld to be written, aborting...\n", dev,
        static_cast<long long>(capacity - start), static_cast<long long>(totalBlocks));
    return 1;
  }

  int speed = static_cast<int>(drive->getInt("dvdSpeed", 8));
  if (o.speed > 0) speed = std::min(speed, o.speed);
  out("%s: \"Current Write Speed\" is %.1fx1385KBps.\n", dev, static_cast<double>(speed));
  Pacer pacer(speed * kDvdBytesPerSpeed, drive->slowFactor());
  Fd medium;
  if (!o.dryRun && !zero) {
    medium.reset(::open(drive->mediumPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!medium.valid()) {
      out(":-( unable to open64(\"%s\",O_RDWR): Permission denied\n", dev);
      return 1;
    }
    if (!append && ::ftruncate(medium.get(), 0) != 0) return 1;
  }
  int64_t writeErrorAt = drive->fault("writeError").empty() ? -1 : drive->getInt("fault.writeError", 0);
  std::vector<char> buf(1 << 20);
  int64_t done = 0;
  int lastPercent = -1;
  bool hung = false;
  for (;;) {
    ssize_t n = feed->read(buf.data(), buf.size());
    if (n < 0) {
      out(":-( read failed: Input/output error\n");
      return 1;
    }
    if (n == 0) break;
    int64_t blocks = (n + 2047) / 2048;
    if (writeErrorAt >= 0 && done / 2048 + blocks > writeErrorAt) {
      out(":-[ LBA=%llxh: WRITE failed with SENSE KEY=3h/ASC=0Ch/ASCQ=00h]: Input/output error\n",
          static_cast<unsigned long long>(start + writeErrorAt));
      out(":-( write failed: Input/output error\n");
      if (!o.dryRun) drive->save();
      return 1;
    }
    if (medium.valid() && !SimIo::writeAt(medium.get(), buf.data(), static_cast<size_t>(n), start * 2048 + done)) {
      out(":-( write failed: No space left on device\n");
      return 1;
    }
    done += n;
    pacer.advance(n);
    int percent = totalBytes > 0 ? static_cast<int>(done * 100 / totalBytes) : 100;
    if (percent != lastPercent) {
      lastPercent = percent;
      double left = pacer.elapsedSeconds() * (totalBytes - done) / std::max<int64_t>(done, 1);
      out("%11lld/%lld (%4.1f%%) @%.1fx, remaining %d:%02d RBU 100.0%% UBU  99.8%%\n", static_cast<long long>(done),
          static_cast<long long>(totalBytes), totalBytes > 0 ? 100.0 * done / totalBytes : 100.0,
          static_cast<double>(speed), static_cast<int>(left / 60), static_cast<int>(left) % 60);
      if (!hung) {
        hung = true;
        drive->hangIf("write");
      }
    }
  }
  if (mkisofs) {
    int rc = mkisofs->wait();
    if (rc != 0) {
      out(":-( mkisofs has failed: %d\n", rc);
      return 1;
    }
  }
  int64_t written = (done + 2047) / 2048;
  out("builtin_dd: %lld*2KB out @ average %.1fx1385KBps\n", static_cast<long long>(written),
      static_cast<double>(speed));
  out("%s: flushing cache\n", dev);
  if (overwrite) {
    out("%s: stopping de-icing\n", dev);
    out("%s: writing lead-out\n", dev);
  } else {
    out("%s: closing track\n", dev);
    out("%s: %s\n", dev, o.dvdCompat ? "closing disc" : "closing session");
  }
  drive->hangIf("fixate");
  pacer.pause(o.dvdCompat ? 30 : 5);
  if (!o.dryRun) {
    if (zero) {
      // Zeros leave nothing to read: a rewritable disc is as good as blank.
      drive->wipe();
      if (!overwrite) {
        drive->addTrack({1, 0, capacity, false, false});
        drive->set("closed", "1");
      }
    } else if (overwrite) {
      if (append) SimIo::copyVolumeDescriptors(medium.get(), start);
      drive->setTracks({{1, 0, start + written, false, false}});
    } else {
      if (!append) drive->setTracks({});  // a quick-blanked DVD-RW starts afresh
      drive->addTrack({drive->sessionCount() + 1, start, written, false, false});
      if (o.dvdCompat) drive->set("closed", "1");
    }
    drive->save();
  }
  if (!o.notray) out("%s: reloading tray\n", dev);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return SimTool::run(argc, argv, run, SimTool::sadFace); }
