// cdrdao-dummy: cdrdao's disc copy for the simulated drives.
//
// "copy" duplicates the first session of the disc in the source drive track by
// track (data and audio) onto the blank disc in the destination drive and closes
// it, as cdrdao writes disc-at-once. Like cdrdao 1.2 it prints everything on
// standard error, failures as "ERROR: ..." lines with exit status 1.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lang/Fd.h"
#include "sim/DriveLock.h"
#include "sim/Pacer.h"
#include "sim/SimDirectory.h"
#include "sim/SimDrive.h"
#include "sim/SimIo.h"
#include "sim/SimTool.h"

namespace {

using SimTool::err;

// Copies the first session of one simulated disc onto another. run checks the command line with
// the help of parseCopy, and copy does the rest while it holds the locks of both drives. The
// checks of drives, discs and length come before the destination medium is opened with truncation,
// so a refused copy leaves its data alone. The new track list and the closed flag are saved after
// the last track is stored.
int fail(const char* message) {
  err("ERROR: %s\n", message);
  return 1;
}

// A second has 75 blocks and a minute 4500; no pregap is added. For 10000 blocks this gives 2
// minutes, 133 % 60 = 13 seconds and 25 blocks, so "02:13:25".
std::string msf(int64_t blocks) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(blocks / 4500), static_cast<int>(blocks / 75 % 60),
                static_cast<int>(blocks % 75));
  return buf;
}

// An empty source or device makes run answer with the usage text. A speed of 0 means that the
// caller set no limit.
struct Options {
  std::string source, device;
  bool simulate = false, onTheFly = false, eject = false;
  int speed = 0;
};

int usage() {
  err("\nUsage: cdrdao <command> [options] [toc-file]\ncommand:\n  copy       - copies CD\n\n");
  err(" Try 'cdrdao <command> -h' to get a list of available options\n\n");
  return 1;
}

void printDevice(const std::string& given, const SimDrive& d) {
  err("%s: %s %s\tRev: %s\n", given.c_str(), d.get("vendor").c_str(), d.get("model").c_str(), d.get("revision").c_str());
  err("Using driver: Generic SCSI-3/MMC - Version 2.0 (options 0x0000)\n\n");
}

// Inverts the byte `offset` bytes into the copy (its last byte when the copy is
// shorter): the "flipByte" fault.
void flipCopied(const SimDrive& drive, int medium, const std::vector<SimTrack>& tracks, int64_t offset) {
  // The offset counts through the tracks as if they lay end to end. With a data track of 10 blocks
  // (20480 bytes) first, offset 20500 becomes byte 20 of the second track.
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SimTrack& t = tracks[i];
    int64_t bytes = t.length * (t.audio ? 2352 : 2048);
    if (offset >= bytes && i + 1 < tracks.size()) {
      offset -= bytes;
      continue;
    }
    // Reached with 0 bytes just for an empty last track; the clamp below would turn the offset
    // into -1.
    if (bytes == 0) return;
    offset = std::min(offset, bytes - 1);
    if (t.audio) {
      // An audio track has a file of its own, so the offset counts from that file's start. Data
      // tracks share the medium file, where a track begins at its start block times 2048.
      Fd audio(::open(drive.audioPath(static_cast<int>(i + 1)).c_str(), O_RDWR | O_CLOEXEC));
      SimIo::flipByte(audio.get(), offset);
    } else {
      SimIo::flipByte(medium, t.start * 2048 + offset);
    }
    return;
  }
}

int copy(const Options& o) {
  auto src = SimDirectory::find(o.source);
  auto dst = SimDirectory::find(o.device);
  if (!src) return fail(("Cannot open source device '" + o.source + "'.").c_str());
  if (!dst) return fail(("Cannot open device '" + o.device + "'.").c_str());
  // Directories are compared rather than the given names, since two names can lead to the same
  // drive.
  if (src->dir() == dst->dir()) return fail("Source and destination device are the same.");
  auto locks = DriveLock::lockAll({src->dir(), dst->dir()});
  // The state read before the locks were held may be out of date by now. The checks below and the
  // final save need the state as it is under the locks.
  src = SimDrive::load(src->dir());
  dst = SimDrive::load(dst->dir());

  printDevice(o.device, *dst);
  printDevice(o.source, *src);
  if (!src->seesDisc() || src->blank()) {
    err("WARNING: Unit not ready, still trying...\n");
    return fail("Unit not ready, giving up.");
  }
  if (dst->get("writes").empty()) return fail("Destination device is not a recorder.");
  if (!dst->seesDisc()) {
    err("WARNING: Unit not ready, still trying...\n");
    return fail("Unit not ready, giving up.");
  }
  if (!dst->writes(dst->disc()) || dst->isDvd()) return fail("Inserted disk is not a CD-R/CD-RW.");
  if (!dst->blank()) return fail("Inserted disk is not empty.");

  std::vector<SimTrack> tracks;
  for (const SimTrack& t : src->tracks())
    if (t.session == 1) tracks.push_back(t);
  // The end is a disc address, not a sum of lengths. The tracks keep their start addresses on the
  // blank destination, so it can be compared with the capacity directly.
  int64_t end = tracks.back().start + tracks.back().length;
  if (end > dst->capacity()) return fail("Length of source exceeds capacity of recordable disk.");
  int64_t totalBytes = 0;
  for (const SimTrack& t : tracks) totalBytes += t.length * (t.audio ? 2352 : 2048);

  err("Track   Mode    Flags  Start                Length\n");
  err("------------------------------------------------------------\n");
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SimTrack& t = tracks[i];
    err("%2d      %-5s     %d    %s(%6lld)     %s(%6lld)\n", static_cast<int>(i + 1), t.audio ? "AUDIO" : "DATA",
        t.audio ? 0 : 4, msf(t.start).c_str(), static_cast<long long>(t.start), msf(t.length).c_str(),
        static_cast<long long>(t.length));
  }
  err("Leadout %-5s     %d    %s(%6lld)\n\n", tracks.back().audio ? "AUDIO" : "DATA", tracks.back().audio ? 0 : 4,
      msf(end).c_str(), static_cast<long long>(end));
  err("PQ sub-channel reading (data track) is supported, data format is BCD.\n");
  err("Raw R-W sub-channel reading (data track) is supported.\n");
  err("Cooked R-W sub-channel reading (data track) is supported.\n");

  // The drive's own speed is the ceiling: a request can lower it but not raise it.
  int speed = static_cast<int>(dst->getInt("cdSpeed", 16));
  if (o.speed > 0) speed = std::min(speed, o.speed);
  // The pacer counts 2048 bytes for a block of either kind, so an audio sector takes as long as a
  // data block. At speed 16 the rate is 16 * 75 * 2048 = 2457600 bytes a second.
  Pacer pacer(speed * 75.0 * 2048, dst->slowFactor());
  err("Starting write %sat speed %d...\n", o.simulate ? "simulation " : "", speed);
  err("Pausing 10 seconds - hit CTRL-C to abort.\n");
  pacer.pause(10);
  err("Process can be aborted with QUIT signal (usually CTRL-\\).\n");
  err("Turning BURN-Proof on\n");
  err("Performing write calibration...\n");
  Fd in(::open(src->mediumPath().c_str(), O_RDONLY | O_CLOEXEC));
  Fd medium;
  // A simulation leaves the medium unopened, which is why the check below asks for a valid
  // descriptor in a real run alone.
  if (!o.simulate) medium.reset(::open(dst->mediumPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if ((!o.simulate && !medium.valid())) return fail("Cannot open the recordable disk.");
  // -1 stands for no fault, because block 0 is a possible place for one.
  int64_t writeErrorAt = dst->fault("writeError").empty() ? -1 : dst->getInt("fault.writeError", 0);
  int64_t flipAt = o.simulate ? -1 : dst->takeFlip();
  int64_t totalMb = totalBytes >> 20;
  int64_t doneBytes = 0, lastMb = -1;
  bool hung = false;
  // Sized for 64 audio sectors, the larger kind, so that a chunk of 64 data blocks fits as well.
  std::vector<char> buf(64 * 2352);
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SimTrack& t = tracks[i];
    int64_t sector = t.audio ? 2352 : 2048;
    err("Writing track %02d (mode %s )...\n", static_cast<int>(i + 1), t.audio ? "AUDIO/AUDIO" : "MODE1/MODE1");
    Fd audioIn, audioOut;
    if (t.audio) {
      audioIn.reset(::open(src->audioPath(static_cast<int>(i + 1)).c_str(), O_RDONLY | O_CLOEXEC));
      if (!o.simulate)
        audioOut.reset(::open(dst->audioPath(static_cast<int>(i + 1)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }
    for (int64_t b = 0; b < t.length;) {
      int64_t n = std::min<int64_t>(64, t.length - b);
      // The fault is a disc address and stops the copy before the chunk that would pass it. With a
      // fault at 100 and a track from 0, blocks 0 to 63 are stored and the chunk from 64 to 127 is
      // not.
      if (writeErrorAt >= 0 && t.start + b + n > writeErrorAt) {
        err("\n");
        fail("Write data failed.");
        return fail("Writing failed.");
      }
      // Audio is read and written from the start of the track's own file, data at its disc address
      // in the shared medium file. Both sides use the same addresses.
      size_t bytes = static_cast<size_t>(n * sector);
      bool ok = t.audio ? SimIo::readAt(audioIn.get(), buf.data(), bytes, b * sector)
                        : SimIo::readAt(in.get(), buf.data(), bytes, (t.start + b) * 2048);
      if (!ok) return fail("Read error on source disk.");
      if (!o.simulate) {
        ok = t.audio ? SimIo::writeAt(audioOut.get(), buf.data(), bytes, b * sector)
                     : SimIo::writeAt(medium.get(), buf.data(), bytes, (t.start + b) * 2048);
        if (!ok) return fail("Write data failed.");
      }
      b += n;
      doneBytes += static_cast<int64_t>(bytes);
      pacer.advance(n * 2048);
      int64_t mb = doneBytes >> 20;
      // lastMb starts at -1, so the first chunk already prints a line, with 0 MB. That line is
      // also the point where the "copy" hang may strike, once per run.
      if (mb != lastMb) {
        lastMb = mb;
        err("Wrote %lld of %lld MB (Buffers %3d%% %3d%%).\r", static_cast<long long>(mb), static_cast<long long>(totalMb),
            100, 99);
        if (!hung) {
          hung = true;
          dst->hangIf("copy");
        }
      }
    }
  }
  err("\nWrote %lld blocks. Buffer fill min 99%%/max 100%%.\n", static_cast<long long>(end));
  err("Flushing cache...\n");
  pacer.pause(20.0 / speed);
  if (!o.simulate) {
    // The flip comes after the last write, as a later chunk could otherwise overwrite the changed
    // byte, and while the medium is still open.
    if (flipAt >= 0) flipCopied(*dst, medium.get(), tracks, flipAt);
    // Until here the drive's track list is the blank disc's. An error return above skips the save,
    // so a partial copy is not recorded as tracks.
    dst->setTracks(tracks);
    dst->set("closed", "1");
    if (o.eject) dst->set("tray", "open");
    dst->save();
  }
  err("%s finished successfully.\n", o.simulate ? "Simulation" : "Writing");
  err("On-the-fly CD copying finished successfully.\n");
  return 0;
}

// The options of "copy"; false with `illegal` set for one cdrdao does not know.
bool parseCopy(int argc, char** argv, Options* o, std::string* illegal) {
  // Parsing starts behind the word "copy" and ends at the first unknown option.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following word as the value and moves past it. A missing value becomes "": a
    // trailing "--device" leads to the usage text, a trailing "--speed" to 0 and so to no limit.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "-n" || a == "--fast-toc" || a == "--force" || a == "--keepimage" || a == "--overburn" || a == "--multi")
      continue;
    if (a == "--eject")
      o->eject = true;
    else if (a == "--on-the-fly")
      o->onTheFly = true;
    else if (a == "--simulate")
      o->simulate = true;
    else if (a == "--speed")
      o->speed = std::atoi(next().c_str());
    else if (a == "--source-device")
      o->source = next();
    else if (a == "--device")
      o->device = next();
    else if (a == "-v" || a == "--source-driver" || a == "--driver" || a == "--buffers" || a == "--paranoia-mode" ||
             a == "--datafile" || a == "--session")
      next();
    else {
      *illegal = a;
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv) {
  const char* const version = "Cdrdao version 1.2.4 - simulated drives of TRVserver\n";
  bool isCopy = argc >= 2 && std::strcmp(argv[1], "copy") == 0;
  Options o;
  std::string illegal;
  if (isCopy && !parseCopy(argc, argv, &o, &illegal)) {
    // The real one names the bad option before its version line.
    err("ERROR: Illegal option: %s\n", illegal.c_str());
    err("%s", version);
    return 1;
  }
  err("%s", version);
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) return 0;
  // Any command other than "copy" and "version" ends here too.
  if (!isCopy || o.source.empty() || o.device.empty()) return usage();
  return copy(o);
}

}  // namespace

int main(int argc, char** argv) { return SimTool::run(argc, argv, run, fail); }
