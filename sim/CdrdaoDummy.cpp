// cdrdao-dummy: cdrdao's disc copy for the simulated drives.
//
// "copy" duplicates the first session of the disc in the source drive track by
// track onto the blank disc in the destination drive and closes it, as cdrdao
// writes disc-at-once.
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

using SimTool::out;

int fail(const char* message) {
  out("ERROR: %s\n", message);
  return 1;
}

std::string msf(int64_t blocks) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(blocks / 4500), static_cast<int>(blocks / 75 % 60),
                static_cast<int>(blocks % 75));
  return buf;
}

struct Options {
  std::string source, device;
  bool simulate = false, onTheFly = false;
  int speed = 0;
};

int usage() {
  out("Usage: cdrdao copy [options] --source-device <dev> --device <dev>\n");
  return 1;
}

int copy(const Options& o) {
  auto src = SimDirectory::find(o.source);
  auto dst = SimDirectory::find(o.device);
  if (!src) return fail(("Cannot open source device '" + o.source + "'.").c_str());
  if (!dst) return fail(("Cannot open device '" + o.device + "'.").c_str());
  if (src->dir() == dst->dir()) return fail("Source and destination device are the same.");
  auto locks = DriveLock::lockAll({src->dir(), dst->dir()});
  src = SimDrive::load(src->dir());
  dst = SimDrive::load(dst->dir());

  out("Source: %-8s %-16s Rev: %s\n", src->get("vendor").c_str(), src->get("model").c_str(), src->get("revision").c_str());
  out("Using driver: Generic SCSI-3/MMC (read-only) - Version 2.0 (options 0x0000)\n\n");
  out("Destination: %-8s %-16s Rev: %s\n", dst->get("vendor").c_str(), dst->get("model").c_str(),
      dst->get("revision").c_str());
  out("Using driver: Generic SCSI-3/MMC - Version 2.0 (options 0x0000)\n\n");
  if (!src->seesDisc() || src->blank()) return fail("Unit not ready, giving up.");
  if (dst->get("writes").empty()) return fail("Destination device is not a recorder.");
  if (!dst->seesDisc()) return fail("Unit not ready, giving up.");
  if (!dst->writes(dst->disc()) || dst->isDvd()) return fail("Inserted disk is not a CD-R/CD-RW.");
  if (!dst->blank()) return fail("Inserted disk is not empty.");

  std::vector<SimTrack> tracks;
  for (const SimTrack& t : src->tracks())
    if (t.session == 1) tracks.push_back(t);
  int64_t end = tracks.back().start + tracks.back().length;
  if (end > dst->capacity()) return fail("Length of source exceeds capacity of recordable disk.");
  int64_t totalBytes = 0;
  for (const SimTrack& t : tracks) totalBytes += t.length * (t.audio ? 2352 : 2048);

  out("Starting %sCD copy%s...\n", o.onTheFly ? "on-the-fly " : "", o.simulate ? " simulation" : "");
  out("Track   Mode    Flags  Start                Length\n");
  out("------------------------------------------------------------\n");
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SimTrack& t = tracks[i];
    out("%2d      %-5s   %d      %s(%6lld)     %s(%6lld)\n", static_cast<int>(i + 1), t.audio ? "AUDIO" : "DATA",
        t.audio ? 0 : 4, msf(t.start).c_str(), static_cast<long long>(t.start), msf(t.length).c_str(),
        static_cast<long long>(t.length));
  }
  out("Leadout %-5s   %d      %s(%6lld)\n\n", tracks.back().audio ? "AUDIO" : "DATA", tracks.back().audio ? 0 : 4,
      msf(end).c_str(), static_cast<long long>(end));

  int speed = static_cast<int>(dst->getInt("cdSpeed", 16));
  if (o.speed > 0) speed = std::min(speed, o.speed);
  Pacer pacer(speed * 75.0 * 2048, dst->slowFactor());
  Fd in(::open(src->mediumPath().c_str(), O_RDONLY | O_CLOEXEC));
  Fd medium;
  if (!o.simulate) medium.reset(::open(dst->mediumPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if ((!o.simulate && !medium.valid())) return fail("Cannot open the recordable disk.");
  int64_t writeErrorAt = dst->fault("writeError").empty() ? -1 : dst->getInt("fault.writeError", 0);
  int64_t totalMb = totalBytes >> 20;
  int64_t doneBytes = 0, lastMb = -1;
  bool hung = false;
  std::vector<char> buf(64 * 2352);
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SimTrack& t = tracks[i];
    int64_t sector = t.audio ? 2352 : 2048;
    out("Writing track %02d (mode %s)...\n", static_cast<int>(i + 1), t.audio ? "AUDIO/AUDIO" : "MODE1/MODE1");
    Fd audioIn, audioOut;
    if (t.audio) {
      audioIn.reset(::open(src->audioPath(static_cast<int>(i + 1)).c_str(), O_RDONLY | O_CLOEXEC));
      if (!o.simulate)
        audioOut.reset(::open(dst->audioPath(static_cast<int>(i + 1)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }
    for (int64_t b = 0; b < t.length;) {
      int64_t n = std::min<int64_t>(64, t.length - b);
      if (writeErrorAt >= 0 && t.start + b + n > writeErrorAt) return fail("Write data failed.");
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
      if (mb != lastMb) {
        lastMb = mb;
        out("Wrote %lld of %lld MB (Buffer 100%%).\r", static_cast<long long>(mb), static_cast<long long>(totalMb));
        if (!hung) {
          hung = true;
          dst->hangIf("copy");
        }
      }
    }
  }
  out("\nWrote %lld blocks. Buffer fill min 100%%/max 100%%.\n", static_cast<long long>(end));
  pacer.pause(20.0 / speed);
  if (!o.simulate) {
    dst->setTracks(tracks);
    dst->set("closed", "1");
    dst->save();
  }
  out("%s finished successfully.\n", o.simulate ? "Simulation" : "Writing");
  return 0;
}

int run(int argc, char** argv) {
  out("Cdrdao version 1.2.4 - simulated drives of TRVserver\n\n");
  if (argc < 2 || std::strcmp(argv[1], "copy") != 0) return usage();
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "-n" || a == "--eject" || a == "--fast-toc" || a == "--force" || a == "--keepimage" || a == "--overburn")
      continue;
    if (a == "--on-the-fly")
      o.onTheFly = true;
    else if (a == "--simulate")
      o.simulate = true;
    else if (a == "--speed")
      o.speed = std::atoi(next().c_str());
    else if (a == "--source-device")
      o.source = next();
    else if (a == "--device")
      o.device = next();
    else if (a == "-v" || a == "--source-driver" || a == "--driver" || a == "--buffers" || a == "--paranoia-mode" ||
             a == "--datafile" || a == "--session")
      next();
    else {
      out("Illegal option: %s\n", a.c_str());
      return 1;
    }
  }
  if (o.source.empty() || o.device.empty()) return usage();
  return copy(o);
}

}  // namespace

int main(int argc, char** argv) { return SimTool::run(argc, argv, run, fail); }
