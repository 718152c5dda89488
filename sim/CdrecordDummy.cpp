// cdrecord-dummy: cdrecord for the simulated drives.
//
// Answers the calls the server makes of cdrecord (bus scan, inquiry, disc probe,
// table of contents, ATIP, multisession numbers, tray, blanking, writing, copying
// with -isosize) with the lines Debian's wodim prints, on the same streams (SCSI
// traces, sense data and warnings on standard error), and really stores what it
// writes on the simulated disc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/Exception.h"
#include "lang/Fd.h"
#include "sim/DriveLock.h"
#include "sim/Pacer.h"
#include "sim/SimDirectory.h"
#include "sim/SimDrive.h"
#include "sim/SimIo.h"
#include "sim/SimTool.h"

namespace {

// Plays a CD recorder on the command line: it parses cdrecord's options, finds and locks the
// simulated drive, and answers from the drive's stored state. run picks one action per call and
// hands it the locked drive, the options and the tracer of SCSI commands. Writing and blanking
// pass through similar stages: inquiry, unit ready test, disc checks, countdown, the work itself,
// and a save of the drive. A write puts its data into the medium and audio files first and adds
// the tracks to the drive's state afterwards. Failures are reported through fail and end with
// status 255.
const char* const kProgram = "cdrecord-dummy";
const int kCdBytesPerSpeed = 75 * 2048;  // one block per frame at 1x
// One CD audio frame: 44100 samples of 4 bytes a second, spread over 75 frames.
const int kAudioSector = 2352;

using SimTool::err;
using SimTool::out;

int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output is flushed first, so that a caller who reads both streams through one pipe finds
// the message behind the lines printed before it. The fixed result lets callers write "return
// fail(...)".
int fail(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", kProgram);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  return 255;
}

// tsize and padsize are counts of 2048-byte blocks, whatever unit the caller used. tsize is -1
// when not given, and a speed of 0 stands for no request.
struct Options {
  std::string dev;
  bool scanbus = false, inq = false, prcap = false, toc = false, atip = false, msinfo = false;
  bool eject = false, load = false, version = false, help = false;
  bool verbose = false, scsiVerbose = false;
  std::string blank;
  int speed = 0;
  int gracetime = 9;
  bool dummy = false, multi = false, pad = false, dao = false, overburn = false;
  bool isosize = false, burnfree = false;
  int64_t tsize = -1, padsize = 0;
  // The path "-" means standard input. Whether a track is audio is settled when its word is
  // parsed, so a later -audio or -data does not change tracks already listed.
  struct Track {
    std::string path;
    bool audio;
  };
  std::vector<Track> tracks;
};

// The length is compared first because s.size() - n would wrap around for a string shorter than
// the tail.
bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// "tsize=123s" counts blocks, "tsize=123" bytes, "tsize=2m" megabytes.
int64_t parseSize(const std::string& text) {
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // Text without a leading number, a negative number and an unknown suffix all give -1, which
  // parseArgs turns into its "Bad size" message.
  if (end == text.c_str() || value < 0) return -1;
  std::string unit = end;
  if (unit == "s") return value;
  if (unit == "k") return value * 1024 / 2048;
  if (unit == "m") return value * 1024 * 1024 / 2048;
  // Bytes are rounded up so that a partly filled block still counts: 5000 bytes give (5000 + 2047)
  // / 2048 = 3 blocks.
  if (unit.empty()) return (value + 2047) / 2048;
  return -1;
}

// Words take effect from left to right, so the later of two contrary options such as -dao and -tao
// wins. At the first word it cannot use it sets the error text and returns false.
bool parseArgs(int argc, char** argv, Options* o, std::string* error) {
  // modeSet tells "no mode given yet" apart from an explicit -data; both have audioMode false.
  bool audioMode = false, modeSet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Cuts off a prefix that the test before it has matched; rfind(prefix, 0) == 0 means "starts
    // with".
    auto value = [&](const char* prefix) { return a.substr(std::strlen(prefix)); };
    if (a.rfind("dev=", 0) == 0) o->dev = value("dev=");
    else if (a == "-scanbus") o->scanbus = true;
    else if (a == "-inq") o->inq = true;
    else if (a == "-prcap") o->prcap = true;
    else if (a == "-toc") o->toc = true;
    else if (a == "-atip") o->atip = true;
    else if (a == "-msinfo") o->msinfo = true;
    else if (a == "-eject") o->eject = true;
    else if (a == "-load") o->load = true;
    else if (a == "-version") o->version = true;
    else if (a == "-help") o->help = true;
    else if (a == "-v" || a == "-verbose") o->verbose = true;
    else if (a == "-V" || a == "-Verbose" || a == "-VV") o->scsiVerbose = true;
    else if (a.rfind("blank=", 0) == 0) o->blank = value("blank=");
    else if (a.rfind("speed=", 0) == 0) o->speed = std::atoi(value("speed=").c_str());
    else if (a.rfind("gracetime=", 0) == 0) o->gracetime = std::max(0, std::atoi(value("gracetime=").c_str()));
    else if (a == "-dummy") o->dummy = true;
    else if (a == "-multi") o->multi = true;
    else if (a == "-pad") o->pad = true;
    else if (a == "-nopad") o->pad = false;
    else if (a == "-dao" || a == "-sao") o->dao = true;
    else if (a == "-tao") o->dao = false;
    else if (a == "-overburn") o->overburn = true;
    else if (a == "-isosize") o->isosize = true;
    else if (a == "-data") { audioMode = false; modeSet = true; }
    else if (a == "-audio") { audioMode = true; modeSet = true; }
    else if (a == "-waiti" || a == "-immed" || a == "-force" || a == "-nofix" ||
             a == "-swab" || a == "-s" || a == "-silent")
      continue;
    else if (a.rfind("driveropts=", 0) == 0) o->burnfree = value("driveropts=").find("burnfree") != std::string::npos;
    else if (a.rfind("tsize=", 0) == 0) {
      o->tsize = parseSize(value("tsize="));
      // The -1 of a bad size must be refused here, since it would otherwise look like a tsize that
      // was not given.
      if (o->tsize < 0) { *error = "Bad size '" + a + "'."; return false; }
    } else if (a.rfind("padsize=", 0) == 0) {
      o->padsize = parseSize(value("padsize="));
      if (o->padsize < 0) { *error = "Bad size '" + a + "'."; return false; }
    } else if (a.rfind("fs=", 0) == 0 || a.rfind("timeout=", 0) == 0 || a.rfind("driver=", 0) == 0 ||
               a.rfind("minbuf=", 0) == 0 || a.rfind("debug=", 0) == 0)
      continue;
    else if (a == "-" || a[0] != '-') {
      // Once -data or -audio has been seen, it decides for the tracks behind it; before that the
      // file name does. "a.wav" alone is audio, "-data a.wav" is data.
      bool audio = modeSet ? audioMode : (endsWith(a, ".wav") || endsWith(a, ".WAV") || endsWith(a, ".au"));
      o->tracks.push_back({a, audio});
    } else {
      *error = "Bad Option: " + a + ".";
      return false;
    }
  }
  return true;
}

void printUsage() {
  std::fprintf(stderr,
               "Usage: %s [options] track1...trackn\n"
               "Options:\n"
               "\t-version\tprint version information and exit\n"
               "\tdev=target\tSCSI target to use as CD/DVD-Recorder\n"
               "\tgracetime=#\tset the grace time before starting to write to #.\n"
               "\t-v\t\tincrement general verbose level by one\n"
               "\t-V\t\tincrement SCSI command transport verbose level by one\n"
               "\t-scanbus\tscan the SCSI and IDE buses and exit\n"
               "\t-inq\t\tdo an inquiry for the drive and exit\n"
               "\t-prcap\t\tprint drive capabilities for MMC compliant drives\n"
               "\t-dummy\t\tdo everything with laser turned off\n"
               "\t-msinfo\t\tretrieve multi-session info for mkisofs\n"
               "\t-toc\t\tretrieve and print TOC/PMA data\n"
               "\t-atip\t\tretrieve and print ATIP data\n"
               "\t-multi\t\tgenerate a TOC that allows multi session\n"
               "\t-eject\t\teject the disk after doing the work\n"
               "\t-load\t\tload the disk and exit (works only with tray loader)\n"
               "\tspeed=#\t\tset speed of drive\n"
               "\tblank=type\tblank a CD-RW disc (see blank=help)\n"
               "\t-overburn\tallow to write more than the official size of a medium\n"
               "\t-isosize\tuse iso9660 file system size for next data track\n"
               "\ttsize=#\t\tlength of valid data in next track\n"
               "\tpadsize=#\tAmount of padding for next track\n"
               "\t-pad\t\tpad data tracks with 15 zeroed sectors, audio tracks to a sector\n"
               "\t-dao\t\tWrite disk in SAO mode.\n"
               "\t-data\t\tSubsequent tracks are CD-ROM data mode 1 (default)\n"
               "\t-audio\t\tSubsequent tracks are CD-DA audio tracks\n",
               kProgram);
}

// Inquiry fields have a fixed width, so a longer text is cut and a shorter one filled with blanks.
std::string padded(const std::string& s, size_t width) {
  std::string r = s.substr(0, width);
  r.resize(width, ' ');
  return r;
}

// One simulated SCSI conversation, printed the way cdrecord's SCSI library traces it
// with -V, on standard error.
class Scsi {
 public:
  Scsi(const SimDrive& drive, bool verbose) : verbose_(verbose) {
    // A drive without an address is traced as 0,0,0. All three are set back together, so no
    // half-filled address is printed.
    if (!drive.address(&bus_, &target_, &lun_)) bus_ = target_ = lun_ = 0;
  }

  // For a command that succeeded; without -V it leaves no trace at all.
  void ok(const char* name, const char* cdb) const {
    if (!verbose_) return;
    executing(name);
    err("CDB:  %s\n", cdb);
    err("cmd finished after 0.001s timeout 40s\n");
  }

  // Sense data is printed whether or not -V was given, as cdrecord does for errors.
  void fail(const char* name, const char* cdb, int key, int code, int qual, const char* text) const {
    // Indexed by the sense key, 0 to 6; the check where it is printed keeps a higher key from
    // reading past the end. Key 5 prints "0x5 Illegal Request".
    static const char* const keyNames[] = {"No Additional Sense", "Recovered Error", "Not Ready",
                                           "Medium Error",        "Hardware Error",  "Illegal Request",
                                           "Unit Attention"};
    if (verbose_) executing(name);
    err("%s: Input/output error. %s: scsi sendcmd: no error\n", kProgram, name);
    err("CDB:  %s\n", cdb);
    err("status: 0x2 (CHECK CONDITION)\n");
    // In fixed-format sense data the key is byte 2, the sense code byte 12 and its qualifier byte
    // 13, counted from 0, so these three have to keep their places in the line.
    err("Sense Bytes: 70 00 %02X 00 00 00 00 0A 00 00 00 00 %02X %02X 00 00\n", key, code, qual);
    err("Sense Key: 0x%X %s, Segment 0\n", key, key < 7 ? keyNames[key] : "Vendor Specific");
    err("Sense Code: 0x%02X Qual 0x%02X (%s) Fru 0x0\n", code, qual, text);
    err("Sense flags: Blk 0 (not valid) \n");
    err("cmd finished after 0.001s timeout 40s\n");
  }

  // MODE SENSE of the capabilities page with its data bytes: the third byte is the
  // medium type, 0x70 for a closed tray without a disc, 0x71 for an open one, 0x10
  // for a CD-R, 0x20 for a CD-RW and 0 (unknown) for the rest.
  void modeSense(const SimDrive& drive) const {
    if (!verbose_) return;
    // The tray is asked about first, so that an open one is reported as open and not just as a
    // drive without a disc. testUnitReady keeps the same order.
    int medium = drive.trayOpen()      ? 0x71
                 : !drive.seesDisc()   ? 0x70
                 : drive.disc() == "CD-R"  ? 0x10
                 : drive.disc() == "CD-RW" ? 0x20
                                           : 0x00;
    executing("mode sense g1");
    err("CDB:  5A 00 2A 00 00 00 00 00 20 00\n");
    err("cmd finished after 0.001s timeout 40s\n");
    err("Mode Sense Data 00 1e %02x 00 00 00 00 00 2a 14 3f 37 f1 77 29 23\n", medium);
  }

 private:
  void executing(const char* name) const {
    err("Executing '%s' command on Bus %d Target %d, Lun %d timeout 40s\n", name, bus_, target_, lun_);
  }

  bool verbose_;
  int bus_ = 0, target_ = 0, lun_ = 0;
};

const char* const kTurCdb = "00 00 00 00 00 00";

// TEST UNIT READY as the drive would answer it now; true when a disc can be used.
bool testUnitReady(SimDrive& drive, const Scsi& scsi) {
  drive.hangIf("probe");
  if (drive.fault("modeSense") == "1") scsi.modeSense(drive);
  // A "not ready" answer is used up here, and the save passes the reduced count on to the next
  // run. Without it, a caller that polls with new processes would get the same answer for ever.
  if (drive.consumeCounted("notReady")) {
    drive.save();
    scsi.fail("test unit ready", kTurCdb, 2, 0x04, 0x01, "logical unit is in process of becoming ready");
    return false;
  }
  if (drive.trayOpen()) {
    scsi.fail("test unit ready", kTurCdb, 2, 0x3A, 0x02, "medium not present - tray open");
    return false;
  }
  if (!drive.seesDisc()) {
    scsi.fail("test unit ready", kTurCdb, 2, 0x3A, 0x01, "medium not present - tray closed");
    return false;
  }
  scsi.ok("test unit ready", kTurCdb);
  return true;
}

// The "notRoot" fault lets a run with root rights print the warnings of a run without them.
bool withoutRoot(const SimDrive& drive) { return ::getuid() != 0 || drive.fault("notRoot") == "1"; }

// A "b,t,l" address, as opposed to a device file or "ATAPI:b,t,l".
bool plainAddress(const std::string& dev, int* b, int* t, int* l) {
  // The %c catches anything behind the third number: "1,0,0" converts 3 items, "1,0,0x" converts 4
  // and "ATAPI:1,0,0" none. Where the result is false, some of the numbers may have been set, so
  // callers must not use them.
  char rest = 0;
  return std::sscanf(dev.c_str(), "%d,%d,%d%c", b, t, l, &rest) == 3;
}

// What wodim prints on standard error as it opens a drive: the memory lock warning
// of a run without root rights, the notice that "b,t,l" addresses are deprecated,
// and with -v the device it opened.
void printOpening(const Options& o, const SimDrive& drive) {
  // -2 is what the scsibus line shows for a device that was not named by address.
  int b = -2, t = -2, l = -2;
  bool plain = plainAddress(o.dev, &b, &t, &l);
  if (withoutRoot(drive)) err("%s: Operation not permitted. Warning: Cannot raise RLIMIT_MEMLOCK limits.\n", kProgram);
  if (o.verbose) {
    out("TOC Type: 1 = CD-ROM\n");
    err("scsidev: '%s'\n", o.dev.c_str());
    if (!plain) err("devname: '%s'\n", o.dev.c_str());
    err("scsibus: %d target: %d lun: %d\n", plain ? b : -2, plain ? t : -2, plain ? l : -2);
  }
  if (plain) {
    err("WARNING: the deprecated pseudo SCSI syntax found as device specification.\n");
    err("Support for that may cease in the future versions of wodim. For now,\n");
    err("the device will be mapped to a block device file where possible.\n");
    err("Run \"wodim --devices\" for details.\n");
  }
  if (o.verbose) {
    err("Linux sg driver version: 3.5.36\n");
    err("Wodim version: 1.1.11\n");
    err("SCSI buffer size: 64512\n");
  }
}

// A run without root rights cannot lock its buffers or raise its priority.
void printWritingWarnings(const SimDrive& drive) {
  if (!withoutRoot(drive)) return;
  err("%s: Cannot allocate memory. WARNING: Cannot do mlockall(2).\n", kProgram);
  err("%s: WARNING: This causes a high risk for buffer underruns.\n", kProgram);
  err("%s: Operation not permitted. WARNING: Cannot set RR-scheduler\n", kProgram);
  err("%s: Permission denied. WARNING: Cannot set priority using setpriority().\n", kProgram);
  err("%s: WARNING: This causes a high risk for buffer underruns.\n", kProgram);
}

// The "reload" fault: the drive cannot load the disc itself. The real cdrecord
// waits for the key on its terminal, so the caller has to stop it.
void reloadIfAsked(const SimDrive& drive) {
  if (drive.fault("reload") != "1") return;
  err("%s: Cannot load media with this drive!\n", kProgram);
  err("%s: Try to load media by hand.\n", kProgram);
  out("Re-load disk and hit <CR>\n");
  // pause() returns after a handled signal, hence the loop. The run keeps its drive locks while it
  // waits here, so other tools that lock this drive wait until the process is ended.
  for (;;) ::pause();
}

// The "highSpeed" fault, found in the ATIP; true when the run has to stop.
bool refusesHighSpeedDisc(const SimDrive& drive) {
  // The message goes out here and the caller has to return 255 itself. Both callers ask after the
  // ATIP lines and before the countdown, when the disc is still unchanged.
  if (drive.fault("highSpeed") != "1") return false;
  fail("Trying to use high speed medium on low speed writer.");
  return true;
}

void printInquiry(const SimDrive& drive, const Scsi& scsi) {
  scsi.ok("inquiry", "12 00 00 00 24 00");
  out("Device type    : Removable CD-ROM\n");
  out("Version        : 0\n");
  out("Response Format: 2\n");
  out("Capabilities   : \n");
  out("Vendor_info    : '%s'\n", padded(drive.get("vendor"), 8).c_str());
  out("Identifikation : '%s'\n", padded(drive.get("model"), 16).c_str());
  out("Revision       : '%s'\n", padded(drive.get("revision"), 4).c_str());
  // Either DVD type is enough for the DVD name. A drive with an empty "writes" entry is a plain
  // reader, which is also how writeDisc recognises one.
  bool dvd = drive.writes("DVD-R") || drive.writes("DVD+R");
  if (drive.get("writes").empty())
    out("Device seems to be: Generic mmc2 DVD-ROM.\n");
  else
    out("Device seems to be: Generic mmc2 %s.\n", dvd ? "DVD-R/DVD-RW" : "CD-RW");
}

// One speed of the capabilities page: the drive gives kB/s, wodim adds the multiples.
void printSpeed(const char* what, int kbps) {
  out("  %s %5d kB/s (CD %3dx, DVD %2dx)\n", what, kbps, kbps / 176, kbps / 1385);
}

// The capabilities page as a drive without a disc reports it: its highest speeds for
// CDs, and its write speeds for CDs and DVDs as descriptors.
void printCapabilities(const SimDrive& drive) {
  out("\nDrive capabilities, per MMC-3 page 2A:\n\n");
  for (const char* medium : {"CD-R", "CD-RW", "DVD-R"}) {
    // A drive that writes neither DVD type gets no DVD lines at all.
    if (std::strcmp(medium, "DVD-R") == 0 && !drive.writes("DVD-R") && !drive.writes("DVD+R")) continue;
    out("  Does read %s media\n", medium);
    if (drive.writes(medium)) out("  Does write %s media\n", medium);
  }
  out("  Does support test writing\n\n");
  // CD speed 1x is 176.4 kB/s, so the factor is kept in tenths to stay in whole numbers. A 48x
  // drive gives 48 * 1764 / 10 = 8467 kB/s, which printSpeed shows as CD 48x (8467 / 176) and DVD
  // 6x (8467 / 1385).
  const int cdKbps = static_cast<int>(drive.getInt("cdSpeed", 0) * 1764 / 10);
  const int dvdKbps = static_cast<int>(drive.getInt("dvdSpeed", 0) * 1385);
  const int readKbps = static_cast<int>(drive.getInt("readSpeed", 0) * 1764 / 10);
  printSpeed("Maximum read  speed:", readKbps);
  printSpeed("Current read  speed:", readKbps);
  printSpeed("Maximum write speed:", cdKbps);
  printSpeed("Current write speed:", cdKbps);
  out("  Rotational control selected: CLV/PCAV\n");
  out("  Buffer size in KB: 2048\n");
  // Counted by the same condition as the loop below uses, so that the number announced matches the
  // lines that follow. A speed of 0 is neither counted nor listed, and the DVD speed comes first,
  // as number 0.
  int descriptors = (dvdKbps > 0 ? 1 : 0) + (cdKbps > 0 ? 1 : 0);
  out("  Number of supported write speeds: %d\n", descriptors);
  int n = 0;
  for (int kbps : {dvdKbps, cdKbps}) {
    if (kbps <= 0) continue;
    out("  Write speed # %d: %5d kB/s CLV/PCAV (CD %3dx, DVD %2dx)\n", n++, kbps, kbps / 176, kbps / 1385);
  }
}

void printDriver(const SimDrive& drive) {
  out("Using generic SCSI-3/mmc   CD-R/CD-RW driver (mmc_cdr).\n");
  out("Driver flags   : MMC-3 SWABAUDIO%s\n", drive.get("writes").empty() ? "" : " BURNFREE");
  out("Supported modes: TAO PACKET SAO SAO/R96P SAO/R96R RAW/R16 RAW/R96P RAW/R96R\n");
}

// Disc time starts 150 blocks, or two seconds, before block 0. Block 0 is therefore 00:02:00, and
// block 10000 is 10150 frames, which is 02:15:25.
void msf(int64_t lba, int* m, int* s, int* f) {
  int64_t frames = lba + 150;
  *m = static_cast<int>(frames / (75 * 60));
  *s = static_cast<int>(frames / 75 % 60);
  *f = static_cast<int>(frames % 75);
}

void printAtip(const SimDrive& drive) {
  if (drive.isDvd()) return;
  bool rw = drive.disc() == "CD-RW";
  int m, s, f;
  // Taking 150 off cancels what msf adds, so the capacity is shown as plain playing time: 360000
  // blocks come out as 80:00/00.
  msf(drive.capacity() - 150, &m, &s, &f);
  out("ATIP info from disk:\n");
  out("  Indicated writing power: %d\n", rw ? 4 : 5);
  out("  Is not unrestricted\n");
  out("  %s\n", rw ? "Is erasable" : "Is not erasable");
  out("  Disk sub type: Medium Type A, high Beta category (A+) (3)\n");
  out("  ATIP start of lead in:  -11849 (97:24/01)\n");
  out("  ATIP start of lead out: %lld (%02d:%02d/%02d)\n", static_cast<long long>(drive.capacity()), m, s, f);
  out("Disk type:    %s\n", rw ? "Phase change" : "Short strategy type (Phthalocyanine or similar)");
  out("Manuf. index: %lld\n", static_cast<long long>(drive.getInt("manufacturer", 3)));
  out("Manufacturer: Simulated Media Corporation\n");
}

int scanbus(const Options& o) {
  auto drives = SimDirectory::drives();
  // The ATAPI form changes just the opening lines; the list below shows the same drives for either
  // form. The scan takes no locks and does not need a device.
  bool atapi = o.dev == "ATAPI" || o.dev.rfind("ATAPI:", 0) == 0;
  if (atapi) {
    out("scsidev: 'ATAPI'\n");
    out("devname: 'ATAPI'\n");
    out("scsibus: -2 target: -2 lun: -2\n");
    out("Warning: Using ATA Packet interface.\n");
  }
  out("Using libscg version 'simulated-1.0'.\n");
  std::vector<int> buses;
  for (const auto& d : drives) {
    int b, t, l;
    // Collects the bus numbers without duplicates. Drives that have no address are left out, here
    // and in the list.
    if (d->address(&b, &t, &l) && std::find(buses.begin(), buses.end(), b) == buses.end()) buses.push_back(b);
  }
  std::sort(buses.begin(), buses.end());
  for (int bus : buses) {
    out("scsibus%d:\n", bus);
    // All eight targets of a bus get a line, with "*" for those without a drive. Several units on
    // one target get a line each.
    for (int target = 0; target < 8; ++target) {
      bool shown = false;
      for (const auto& d : drives) {
        int b, t, l;
        if (!d->address(&b, &t, &l) || b != bus || t != target) continue;
        // The number in the third column is made of bus and target: target 2 on bus 1 is 102.
        out("\t%d,%d,%d\t%3d) '%s' '%s' '%s' Removable CD-ROM\n", b, t, l, b * 100 + t,
            padded(d->get("vendor"), 8).c_str(), padded(d->get("model"), 16).c_str(),
            padded(d->get("revision"), 4).c_str());
        shown = true;
      }
      if (!shown) out("\t%d,%d,0\t%3d) *\n", bus, target, bus * 100 + target);
    }
  }
  return 0;
}

int readToc(SimDrive& drive, const Scsi& scsi) {
  printInquiry(drive, scsi);
  printDriver(drive);
  if (!testUnitReady(drive, scsi)) return fail("No disk / Wrong disk!");
  const auto& tracks = drive.tracks();
  // A blank disc passes the unit ready test and fails at this point, so a caller can tell it from
  // an empty drive by the message.
  if (tracks.empty()) {
    scsi.fail("read toc", "43 00 00 00 00 00 00 00 04 00", 5, 0x24, 0x00, "invalid field in cdb");
    return fail("Cannot read TOC header");
  }
  out("first: 1 last %d\n", static_cast<int>(tracks.size()));
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SimTrack& t = tracks[i];
    int m, s, f;
    msf(t.start, &m, &s, &f);
    // The address in brackets counts units of 512 bytes, four to a block. Control 4 marks a data
    // track and 0 an audio track; the mode of audio is given as -1.
    out("track: %3d lba: %9lld (%9lld) %02d:%02d:%02d adr: 1 control: %d mode: %d\n", static_cast<int>(i + 1),
        static_cast<long long>(t.start), static_cast<long long>(t.start * 4), m, s, f, t.audio ? 0 : 4,
        t.audio ? -1 : 1);
  }
  int64_t lout = drive.endOfData();
  int m, s, f;
  msf(lout, &m, &s, &f);
  out("track:lout lba: %9lld (%9lld) %02d:%02d:%02d adr: 1 control: %d mode: -1\n", static_cast<long long>(lout),
      static_cast<long long>(lout * 4), m, s, f, tracks.back().audio ? 0 : 4);
  return 0;
}

int readAtip(SimDrive& drive, const Scsi& scsi) {
  printInquiry(drive, scsi);
  printDriver(drive);
  if (!testUnitReady(drive, scsi)) return fail("No disk / Wrong disk!");
  out("Current Secsize: 2048\n");
  printAtip(drive);
  // A closed disc takes no more data, so nothing is left of it whatever its capacity. With 360000
  // blocks and the next writable one at 20000, the result is 340000. No write is planned here, so
  // current and remaining are the same.
  int64_t current = drive.closed() ? 0 : drive.capacity() - drive.nextWritable();
  out("Blocks total: %lld Blocks current: %lld Blocks remaining: %lld\n", static_cast<long long>(drive.capacity()),
      static_cast<long long>(current), static_cast<long long>(current));
  return 0;
}

// Prints the pair that mkisofs takes with -C: the start of the last session and the first block of
// the next one. A blank disc lacks the first number and a closed one the second, so both are
// refused. No inquiry is printed, which leaves the pair as the whole answer on standard output.
int msinfo(SimDrive& drive, const Scsi& scsi) {
  if (!testUnitReady(drive, scsi)) return fail("No disk / Wrong disk!");
  if (drive.blank()) return fail("Cannot read session offset");
  if (drive.closed()) return fail("Cannot read first writable address");
  out("%lld,%lld\n", static_cast<long long>(drive.lastSessionStart()), static_cast<long long>(drive.nextWritable()));
  return 0;
}

void printBlankTypes() {
  std::fprintf(stderr,
               "Blanking options:\n\tall\t\tblank the entire disk\n\tdisc\t\tblank the entire disk\n"
               "\tdisk\t\tblank the entire disk\n\tfast\t\tminimally blank the entire disk (PMA, TOC, pregap)\n"
               "\tminimal\t\tminimally blank the entire disk (PMA, TOC, pregap)\n"
               "\ttrack\t\tblank a track\n\tunreserve\tunreserve a track\n\ttrtail\t\tblank a track tail\n"
               "\tunclose\t\tunclose last session\n\tsession\t\tblank last session\n");
}

void countDown(const SimDrive& drive, const Options& o, const Pacer& pacer);

int blankDisc(SimDrive& drive, const Options& o, const Scsi& scsi) {
  struct Type {
    const char* name;
    const char* what;  // as "Blanking ..." names it
  };
  // The first column is what blank= accepts. The second is printed, and its "entire disk" also
  // decides further down whether the whole disc is wiped.
  static const Type types[] = {{"all", "entire disk"},         {"disc", "entire disk"},
                               {"disk", "entire disk"},        {"fast", "PMA, TOC, pregap"},
                               {"minimal", "PMA, TOC, pregap"}, {"track", "a track"},
                               {"unreserve", "unreserve a track"}, {"trtail", "a track tail"},
                               {"unclose", "unclose last session"}, {"session", "last session"}};
  const Type* type =
      std::find_if(std::begin(types), std::end(types), [&](const Type& t) { return o.blank == t.name; });
  // Checked before anything is asked of the drive, so a mistyped type uses up no fault and shows
  // no inquiry.
  if (type == std::end(types)) return fail("Illegal blanking type '%s'.", o.blank.c_str());
  printInquiry(drive, scsi);
  printDriver(drive);
  reloadIfAsked(drive);
  if (!testUnitReady(drive, scsi)) return fail("No disk / Wrong disk!");
  // Both halves are needed: a rewritable disc in a drive that cannot write it is refused as well.
  if (!drive.writes("CD-RW") || drive.disc() != "CD-RW") {
    scsi.fail("blank unit", "A1 01 00 00 00 00 00 00 00 00 00 00", 5, 0x30, 0x00, "incompatible medium installed");
    return fail("Cannot blank disk, aborting.");
  }
  out("Current Secsize: 2048\n");
  printAtip(drive);
  if (refusesHighSpeedDisc(drive)) return 255;
  int64_t free = drive.capacity() - drive.nextWritable();
  out("Blocks total: %lld Blocks current: %lld Blocks remaining: %lld\n", static_cast<long long>(drive.capacity()),
      static_cast<long long>(free), static_cast<long long>(free));
  // Without a request blanking runs at 4x, which prints as 4 * 1764 / 10 = 705 KB/s. A request is
  // capped at the drive's CD speed.
  int speed = o.speed > 0 ? std::min<int>(o.speed, static_cast<int>(drive.getInt("cdSpeed", 16))) : 4;
  out("Speed set to %d KB/s\n", speed * 1764 / 10);
  out("Starting to write CD/DVD at speed %5.1f in %s %s mode for single session.\n", static_cast<double>(speed),
      o.dummy ? "dummy" : "real", "BLANK");
  // The rate does not matter here, as blanking calls pause and elapsedSeconds but moves no data
  // through the pacer.
  Pacer pacer(1, drive.slowFactor());
  countDown(drive, o, pacer);
  bool whole = type->what == std::string("entire disk");
  bool fast = o.blank == "fast" || o.blank == "minimal";
  out("Blanking %s\n", type->what);
  drive.hangIf("blank");
  // Full blanking takes as long as writing the whole disc: 360000 / 75 / 4 = 1200 seconds at 4x.
  // The fast types take 240 / 4 = 60 seconds at that speed.
  pacer.pause(fast ? 240.0 / speed : static_cast<double>(drive.capacity()) / 75 / speed);
  // A dummy run prints and waits like a real one but leaves the drive's tracks as they are.
  if (!o.dummy) {
    if (whole || fast)
      drive.wipe();
    else if (o.blank == "session")
      drive.dropLastSession();
    else if (o.blank == "track" && !drive.tracks().empty()) {
      // The last track is removed by dropping its whole session and adding the session's other
      // tracks again. With tracks 1 and 2 in session 1 and tracks 3 and 4 in session 2, keep holds
      // 1 to 3; after the drop one session is left, so the tracks of session 1 + 1 return, which
      // is track 3.
      std::vector<SimTrack> keep(drive.tracks().begin(), drive.tracks().end() - 1);
      drive.dropLastSession();
      for (const SimTrack& t : keep)
        if (t.session == drive.sessionCount() + 1) drive.addTrack(t);
    } else if (o.blank == "unclose")
      drive.set("closed", "0");
    drive.save();
  }
  out("Blanking time: %8.3fs\n", pacer.elapsedSeconds());
  return 0;
}

// What one track of a write reads from: a file, standard input, or another drive.
struct Source {
  std::string name;
  Fd fd;
  bool stream = false;    // standard input: read sequentially
  int64_t offset = 0;     // where the data starts in fd
  int64_t bytes = -1;     // -1: up to the end of input
  bool audio = false;
};

// The data chunk of a WAV file; the whole file when it is not one.
bool wavData(int fd, int64_t fileSize, int64_t* offset, int64_t* bytes) {
  unsigned char hdr[12];
  *offset = 0;
  *bytes = fileSize;
  // The whole file is already set as the result, so a file without a WAV header is accepted as raw
  // audio from its first byte.
  if (!SimIo::readAt(fd, hdr, 12, 0) || std::memcmp(hdr, "RIFF", 4) != 0 || std::memcmp(hdr + 8, "WAVE", 4) != 0)
    return true;
  int64_t pos = 12;
  while (pos + 8 <= fileSize) {
    unsigned char chunk[8];
    if (!SimIo::readAt(fd, chunk, 8, pos)) return false;
    // The size is stored with its low byte first. The top byte is widened before the shift, since
    // a value of 128 or more shifted by 24 as an int would turn the size negative.
    int64_t len = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | static_cast<int64_t>(chunk[7]) << 24;
    // A header may claim more data than the file holds, so the length is cut to what follows the
    // chunk header.
    if (std::memcmp(chunk, "data", 4) == 0) {
      *offset = pos + 8;
      *bytes = std::min(len, fileSize - pos - 8);
      return true;
    }
    // Chunks begin at even offsets, so an odd length is followed by one filler byte. A 16-byte
    // chunk at 12 puts the next one at 12 + 8 + 16 = 36; if that is "data", the samples start at
    // 44.
    pos += 8 + len + (len & 1);
  }
  // A WAV file without a data chunk; openSource reports it as audio it cannot use.
  return false;
}

// Device files, drive directories and medium files stand for a drive; anything else
// is an ordinary track file.
bool namesDrive(const std::string& path) {
  if (path.rfind("/dev/", 0) == 0 || ::access((path + "/state").c_str(), F_OK) == 0) return true;
  // The 7 characters cut off are "/medium", which leaves the drive's directory.
  return endsWith(path, "/medium") && ::access((path.substr(0, path.size() - 7) + "/state").c_str(), F_OK) == 0;
}

// Locks every drive a run uses: the writer and the readers given as tracks.
std::vector<std::unique_ptr<DriveLock>> lockDrives(const std::string& drive, const Options& o) {
  std::vector<std::string> dirs = {drive};
  for (const Options::Track& t : o.tracks) {
    if (!namesDrive(t.path)) continue;
    // A path that looks like a drive but is not found adds no lock; openSource then tries it as an
    // ordinary file.
    if (auto reader = SimDirectory::find(t.path)) dirs.push_back(reader->dir());
  }
  return DriveLock::lockAll(dirs);
}

// -isosize: the track is as long as the file system at its start says it is.
bool takeIsoSize(Source* s, const std::string& path, std::string* error) {
  int64_t blocks = SimIo::isoVolumeBlocks(s->fd.get(), 0);
  if (blocks < 0) {
    *error = "Cannot get isosize of '" + path + "'.";
    return false;
  }
  s->bytes = blocks * 2048;
  return true;
}

// Opens one track and settles where its data starts and how long it is, for standard input,
// another drive or a file. It prints nothing itself: on false the text is in *error and the caller
// reports it.
bool openSource(const Options::Track& t, const Options& o, Source* s, std::string* error) {
  s->name = t.path;
  s->audio = t.audio;
  if (t.path == "-") {
    // The Source closes its descriptor when it goes, so it gets a duplicate and descriptor 0 stays
    // open.
    s->fd.reset(::dup(0));
    s->stream = true;
    // Without tsize= the length stays at -1, and the track runs until the input ends.
    if (o.tsize >= 0) s->bytes = o.tsize * 2048;
    return true;
  }
  // A drive given as the track (the reader of a copy): its disc reads like a block device.
  std::unique_ptr<SimDrive> reader;
  if (namesDrive(t.path)) reader = SimDirectory::find(t.path);
  if (reader) {
    // The blank test has to come before the first track is looked at below, as a blank disc has
    // none.
    if (!reader->hasDisc() || reader->trayOpen() || reader->blank()) {
      *error = "Cannot open '" + t.path + "'.";
      return false;
    }
    s->fd.reset(::open(reader->mediumPath().c_str(), O_RDONLY | O_CLOEXEC));
    if (!s->fd.valid()) {
      *error = "Cannot open '" + t.path + "'.";
      return false;
    }
    // The copy covers the first track, from the start of the medium; a track of 1000 blocks gives
    // 2048000 bytes. With -isosize the length comes from the file system instead.
    s->bytes = reader->tracks().front().length * 2048;
    return !o.isosize || takeIsoSize(s, t.path, error);
  }
  s->fd.reset(::open(t.path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!s->fd.valid() || ::fstat(s->fd.get(), &st) != 0) {
    *error = "Cannot open '" + t.path + "'.";
    return false;
  }
  s->bytes = st.st_size;
  // For audio, wavData narrows the range to the samples, so that the file's header is not written
  // as sound.
  if (t.audio && !wavData(s->fd.get(), st.st_size, &s->offset, &s->bytes)) {
    *error = "Inappropriate audio coding in '" + t.path + "'.";
    return false;
  }
  if (o.isosize && !t.audio) return takeIsoSize(s, t.path, error);
  return true;
}

// An unknown length stays -1, without padding. Otherwise the data is rounded up to whole sectors:
// 5000 bytes are 3 data blocks, or 18 with -pad, and as audio they are 3 sectors of 2352 bytes. A
// padsize above 0 takes the place of the 15 blocks.
int64_t trackBlocks(const Source& s, const Options& o) {
  if (s.bytes < 0) return -1;
  int64_t sector = s.audio ? kAudioSector : 2048;
  int64_t blocks = (s.bytes + sector - 1) / sector;
  // -pad without a padsize= pads a data track with 15 blocks of zeros.
  if (!s.audio) blocks += o.padsize > 0 ? o.padsize : o.pad ? 15 : 0;
  return blocks;
}

// The caller may still stop the write once it has read "Last chance to quit" (the
// server does when the disc would end up too full). Even an unpaced drive gives it
// a tenth of the grace time for that, so that the disc stays untouched. The count
// goes down in place, with backspaces, as cdrecord's does.
void countDown(const SimDrive& drive, const Options& o, const Pacer& pacer) {
  out("Last chance to quit, starting %s write in %4d seconds.", o.dummy ? "dummy" : "real", o.gracetime);
  // A grace time of 9 gives nine waits and shows 8 down to 0; a grace time of 0 skips the loop.
  for (int left = o.gracetime; --left >= 0;) {
    if (drive.slowFactor() > 0)
      pacer.pause(1);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The backspaces cover the 13 characters of the count, four for the number and nine for "
    // seconds.", so the new one lands exactly on the old.
    out("\b\b\b\b\b\b\b\b\b\b\b\b\b%4d seconds.", left);
  }
  out(" Operation starts.\n");
}

// Block addresses as a WRITE(10) command block carries them.
std::string writeCdb(int64_t lba) {
  char cdb[64];
  // The address goes into bytes 2 to 5, highest byte first. Block 360000 is hexadecimal 57E40 and
  // becomes "2A 00 00 05 7E 40 00 00 1F 00".
  std::snprintf(cdb, sizeof cdb, "2A 00 %02X %02X %02X %02X 00 00 1F 00", static_cast<int>(lba >> 24 & 255),
                static_cast<int>(lba >> 16 & 255), static_cast<int>(lba >> 8 & 255), static_cast<int>(lba & 255));
  return cdb;
}

// Inverts the byte `offset` bytes into what a write stored (its last byte when the
// write was shorter): the "flipByte" fault.
void flipWritten(const SimDrive& drive, int medium, const std::vector<SimTrack>& written, int firstTrackNo,
                 int64_t offset) {
  // Walks the tracks of this write until the offset falls inside one. Since any track but the last
  // passes on an offset beyond its end, the clamp below matters for the last one alone.
  for (size_t i = 0; i < written.size(); ++i) {
    const SimTrack& t = written[i];
    int64_t bytes = t.length * (t.audio ? kAudioSector : 2048);
    if (offset >= bytes && i + 1 < written.size()) {
      offset -= bytes;
      continue;
    }
    if (bytes == 0) return;
    offset = std::min(offset, bytes - 1);
    if (t.audio) {
      // Audio files are numbered over the whole disc. On a disc that held 3 tracks, firstTrackNo
      // is 4 and the second track of this write is file 5.
      Fd audio(::open(drive.audioPath(firstTrackNo + static_cast<int>(i)).c_str(), O_RDWR | O_CLOEXEC));
      SimIo::flipByte(audio.get(), offset);
    } else {
      SimIo::flipByte(medium, t.start * 2048 + offset);
    }
    return;
  }
}

// Opens the sources, announces their sizes, checks the disc, counts down, and then stores track
// after track by chunks. The drive's track list changes at the very end, or in the error branch
// for what was stored up to there.
int writeDisc(SimDrive& drive, const Options& o, const Scsi& scsi) {
  if (drive.get("writes").empty()) {
    printInquiry(drive, scsi);
    return fail("Sorry, no CD/DVD-Recorder or unsupported CD/DVD-Recorder found on this target.");
  }
  // The sources are opened before the drive is tested, so a missing file ends the run before the
  // countdown. They stay open until the function returns.
  std::vector<Source> sources(o.tracks.size());
  for (size_t i = 0; i < o.tracks.size(); ++i) {
    std::string error;
    if (!openSource(o.tracks[i], o, &sources[i], &error)) return fail("%s", error.c_str());
  }

  printInquiry(drive, scsi);
  printDriver(drive);
  reloadIfAsked(drive);
  if (!testUnitReady(drive, scsi)) return fail("No disk / Wrong disk!");
  out("Drive buf size : 1118208 = 1092 KB\n");
  out("FIFO size      : 4194304 = 4096 KB\n");
  printWritingWarnings(drive);

  int64_t total = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    int64_t blocks = trackBlocks(sources[i], o);
    int64_t mb = blocks < 0 ? 0 : blocks * (sources[i].audio ? kAudioSector : 2048) >> 20;
    if (blocks < 0) {
      out("Track %02d: data  unknown length\n", static_cast<int>(i + 1));
    } else if (sources[i].audio) {
      // Audio length is shown with hundredths of a second in place of frames: 1000 frames are 13
      // seconds and 25 frames, printed as 00:13.33.
      int64_t frames = blocks;
      out("Track %02d: audio %4lld MB (%02d:%02d.%02d) no preemp%s\n", static_cast<int>(i + 1),
          static_cast<long long>(mb), static_cast<int>(frames / 4500), static_cast<int>(frames / 75 % 60),
          static_cast<int>(frames % 75 * 100 / 75), o.pad ? " pad" : "");
    } else {
      out("Track %02d: data  %4lld MB        \n", static_cast<int>(i + 1), static_cast<long long>(mb));
    }
    // A track of unknown length adds nothing, so the totals and the "Blocks remaining" line cover
    // the known tracks alone.
    if (blocks > 0) total += blocks;
  }
  int m, s, f;
  // The total is shown without the two seconds that msf adds, the lead-out start below with them.
  // For 10000 blocks the lines say 02:13.33 and 02:15/25.
  msf(total - 150, &m, &s, &f);
  out("Total size:     %4lld MB (%02d:%02d.%02d) = %lld sectors\n", static_cast<long long>(total * 2048 >> 20), m, s,
      f * 100 / 75, static_cast<long long>(total));
  msf(total, &m, &s, &f);
  out("Lout start:     %4lld MB (%02d:%02d/%02d) = %lld sectors\n", static_cast<long long>((total + 150) * 2048 >> 20),
      m, s, f, static_cast<long long>(total + 150));

  // This refusal and the ones after it come before the medium is opened, so the disc's data stays
  // as it was.
  if (drive.isDvd()) {
    scsi.fail("mode select g1", "55 10 00 00 00 00 00 00 3C 00", 5, 0x30, 0x05, "perhaps a DVD+RW");
    return fail("Cannot write this medium with CD tools.");
  }
  if (!drive.writes(drive.disc())) {
    scsi.fail("write g1", "2A 00 00 00 00 00 00 00 1F 00", 5, 0x30, 0x05,
              "cannot write medium - incompatible format");
    return fail("The drive cannot write this disc.");
  }
  out("Current Secsize: 2048\n");
  printAtip(drive);
  if (refusesHighSpeedDisc(drive)) return 255;
  if (drive.closed()) return fail("Cannot read first writable address");

  int64_t start = drive.nextWritable();
  int64_t capacity = drive.capacity();
  int64_t current = capacity - start;
  // Negative when the data is too long for the disc. That brings just a warning; the write still
  // starts and ends at the limit checked inside the loop.
  int64_t remaining = current - total;
  out("Blocks total: %lld Blocks current: %lld Blocks remaining: %lld\n", static_cast<long long>(capacity),
      static_cast<long long>(current), static_cast<long long>(remaining));
  if (remaining < 0 || drive.fault("mayNotFit") == "1") {
    out("WARNING: Data may not fit on current disk.\n");
    out("Notice: Use -overburn option to write more than the official disk capacity.\n");
    out("Notice: Most CD-writers do overburning only in SAO or RAW mode.\n");
  }
  int speed = static_cast<int>(drive.getInt("cdSpeed", 16));
  // The slower of the drive's speed and the requested one; the pacing and the printed speed both
  // use it.
  if (o.speed > 0) speed = std::min(speed, o.speed);
  out("Speed set to %d KB/s\n", speed * 1764 / 10);
  out("Starting to write CD/DVD at speed %5.1f in %s %s mode for %s session.\n", static_cast<double>(speed),
      o.dummy ? "dummy" : "real", o.dao ? "SAO" : "TAO", o.multi ? "multi" : "single");
  Pacer pacer(static_cast<double>(speed) * kCdBytesPerSpeed, drive.slowFactor());
  countDown(drive, o, pacer);
  out("Waiting for reader process to fill input buffer ... input buffer ready.\n");
  if (o.burnfree) out("BURN-Free is ON.\n");
  out("Performing OPC...\n");
  if (o.dao) {
    out("Sending CUE sheet...\n");
    out("Writing pregap for track 1 at -150\n");
  }

  // Overburning stretches an 80 minute disc by about two minutes.
  int64_t limit = o.overburn ? capacity + capacity / 40 : capacity;
  Fd medium;
  if (!o.dummy) {
    // Opened without O_TRUNC, because the data of earlier sessions lies in the same file below the
    // start block. A dummy run leaves the descriptor empty.
    medium.reset(::open(drive.mediumPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!medium.valid()) return fail("Cannot open the medium of drive %s.", drive.name().c_str());
  }
  // Compared with the blocks done in the current track, so the position counts from a track's
  // start and not from the start of the disc. -1 means no fault.
  int64_t writeErrorAt = drive.fault("writeError").empty() ? -1 : drive.getInt("fault.writeError", 0);
  int64_t flipAt = o.dummy ? -1 : drive.takeFlip();  // bytes into this write
  int32_t session = drive.sessionCount() + 1;
  int64_t lba = start;
  std::vector<SimTrack> written;
  // One chunk is 1 MiB of data blocks or as many audio sectors; reads and writes
  // go by chunks, so that the drive keeps up with any pipe.
  const int64_t kChunkBytes = 1 << 20;
  // Room for 512 audio sectors, 1204224 bytes; a chunk of 512 data blocks needs 1048576 of them.
  std::vector<char> buf(static_cast<size_t>(kChunkBytes / 2048 * kAudioSector));
  // A plain stopwatch, started after the countdown so that the grace time stays out of the writing
  // time.
  Pacer timer(0, 0);
  bool hung = false;
  int64_t puts = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    Source& src = sources[i];
    // The drive's own list does not grow while the tracks are written, so the index i has to be
    // added to its size.
    int trackNo = static_cast<int>(drive.tracks().size() + i + 1);
    int64_t sector = src.audio ? kAudioSector : 2048;
    int64_t blocks = trackBlocks(src, o);
    int64_t trackMb = blocks < 0 ? -1 : blocks * sector >> 20;
    int64_t chunkBlocksMax = kChunkBytes / 2048;
    Fd audioOut;
    // A data track goes into the shared medium file at its disc address, an audio track into its
    // own file from 0. Storing code below uses target and targetBase and need not know which it
    // is.
    Fd* target = &medium;
    int64_t targetBase = lba * 2048;
    if (src.audio && !o.dummy) {
      audioOut.reset(::open(drive.audioPath(trackNo).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (!audioOut.valid()) return fail("Cannot store audio track %d.", trackNo);
      target = &audioOut;
      targetBase = 0;
    }
    if (src.stream) SimIo::widenPipe(src.fd.get());
    out("Starting new track at sector: %lld\n", static_cast<long long>(lba));
    if (trackMb >= 0) out("Track %02d:    0 of %4lld MB written.\r", static_cast<int>(i + 1), static_cast<long long>(trackMb));
    int64_t done = 0;  // blocks of this track
    int64_t dataLeft = src.bytes;
    int64_t readPos = src.offset;
    // Starts at 0 because the line with 0 MB has just been printed; the next one appears when a
    // full megabyte is done. The "write" hang may strike at that first line, so a write without a
    // track that fills a megabyte does not reach it.
    int64_t lastMb = 0;
    auto reportProgress = [&] {
      int64_t mb = done * sector >> 20;
      if (mb == lastMb) return;
      lastMb = mb;
      if (trackMb >= 0)
        out("Track %02d: %4lld of %4lld MB written (fifo 100%%) [buf  99%%] %5.1fx.\r", static_cast<int>(i + 1),
            static_cast<long long>(mb), static_cast<long long>(trackMb), static_cast<double>(speed));
      else
        out("Track %02d: %4lld MB written (fifo 100%%) [buf  99%%] %5.1fx.\r", static_cast<int>(i + 1),
            static_cast<long long>(mb), static_cast<double>(speed));
      if (!hung) {
        hung = true;
        drive.hangIf("write");
      }
    };
    for (;;) {
      if (blocks >= 0 && done >= blocks) break;
      // A track of 1000 blocks is taken as 512 and then 488 blocks; an unknown length asks for
      // full chunks until the input ends.
      int64_t wantBlocks = blocks < 0 ? chunkBlocksMax : std::min(chunkBlocksMax, blocks - done);
      size_t want = static_cast<size_t>(wantBlocks * sector);
      // The input may end before the track does, because of padding. With 5000 bytes and -pad the
      // chunk wants 18 blocks or 36864 bytes, of which 5000 come from the input; once dataLeft is
      // 0 nothing more is read.
      size_t fromInput = dataLeft < 0 ? want : static_cast<size_t>(std::min<int64_t>(dataLeft, static_cast<int64_t>(want)));
      // A chunk the drive takes whole goes from the input onto the disc inside the
      // kernel, as a drive's host side only hands buffers on; one that meets a
      // fault or the end of the disc is read first, to be stored in part.
      bool whole = !o.dummy && (writeErrorAt < 0 || done + wantBlocks <= writeErrorAt) &&
                   lba + done + wantBlocks <= limit;
      int64_t storeAt = targetBase + done * sector;
      ssize_t got = 0;
      if (fromInput > 0) {
        if (whole)
          got = SimIo::moveAt(src.fd.get(), src.stream ? nullptr : &readPos, target->get(), storeAt, fromInput);
        else
          got = src.stream ? SimIo::readFull(src.fd.get(), buf.data(), fromInput)
                           : (SimIo::readAt(src.fd.get(), buf.data(), fromInput, readPos) ? static_cast<ssize_t>(fromInput)
                                                                                          : -1);
        if (got < 0) return fail("Read error on input file '%s'.", src.name.c_str());
        // moveAt is given the address of readPos for a file and keeps the position itself. Adding
        // the bytes here as well would skip input.
        if (!whole || src.stream) readPos += got;
        if (dataLeft >= 0) dataLeft -= got;
      }
      if (blocks < 0 && got == 0) break;  // end of a stream of unknown length
      // The last piece of a stream is rounded up to whole sectors: 3000 bytes become 2 data
      // blocks, with 1096 zero bytes behind them.
      int64_t chunkBlocks = blocks < 0 ? (got + sector - 1) / sector : wantBlocks;
      // What the input leaves short of the chunk is padding.
      size_t used = static_cast<size_t>(chunkBlocks * sector);
      // A chunk that was read lies in buf, so the zeros follow its data there. A chunk that was
      // moved bypassed buf, so the zeros start at its beginning and are written to the disc behind
      // the moved bytes.
      if (static_cast<size_t>(got) < used) std::memset(buf.data() + (whole ? 0 : got), 0, used - static_cast<size_t>(got));
      if (whole) {
        if (static_cast<size_t>(got) < used &&
            !SimIo::writeAt(target->get(), buf.data(), used - static_cast<size_t>(got), storeAt + got))
          return fail("Cannot store the data of track %d.", trackNo);
        done += chunkBlocks;
        ++puts;
        pacer.advance(chunkBlocks * 2048);
        reportProgress();
        continue;
      }

      // The first block the drive refuses in this chunk, if any.
      int64_t good = chunkBlocks;
      bool injected = false;
      // Cuts the chunk at the fault. With the fault at 600, 512 blocks done and 488 in the chunk,
      // good is 600 - 512 = 88.
      if (writeErrorAt >= 0 && done + good > writeErrorAt) {
        good = std::max<int64_t>(0, writeErrorAt - done);
        injected = true;
      }
      // Tested after the fault and against the already shortened chunk, so the nearer of the two
      // stops decides both the length stored and the sense data reported.
      if (lba + done + good > limit) {
        good = std::max<int64_t>(0, limit - lba - done);
        injected = false;
      }
      // The blocks in front of the stop are stored before the error is reported, as the track
      // recorded below counts them.
      if (!o.dummy && good > 0 &&
          !SimIo::writeAt(target->get(), buf.data(), static_cast<size_t>(good * sector), targetBase + done * sector))
        return fail("Cannot store the data of track %d.", trackNo);
      if (good < chunkBlocks) {
        // The address in the error is the first block that was not written, counted on the disc;
        // the byte count printed below belongs to the track.
        int64_t at = lba + done + good;
        out("\n");
        if (injected)
          scsi.fail("write_g1", writeCdb(at).c_str(), 3, 0x0C, 0x00, "write error");
        else
          scsi.fail("write_g1", writeCdb(at).c_str(), 5, 0x63, 0x00, "end of user area encountered on this track");
        out("write track data: error after %lld bytes\n", static_cast<long long>((done + good) * sector));
        if (!o.dummy) {
          // The interrupted track stays on the disc and spoils it for further writes.
          for (const SimTrack& t : written) drive.addTrack(t);
          // The last value marks the track as interrupted; complete tracks are recorded with
          // false. If the stop came at the track's first block, there is nothing to record.
          if (done + good > 0) drive.addTrack({session, lba, done + good, src.audio, true});
          // Closed even with -multi, so that a later write is refused at its check for a closed
          // disc.
          drive.set("closed", "1");
          drive.save();
        }
        fail("A write error occured.");
        fail("Please properly read the error message above.");
        return 255;
      }
      done += chunkBlocks;
      ++puts;
      pacer.advance(chunkBlocks * 2048);
      reportProgress();
    }
    int64_t trackBytes = done * sector;
    out("\nTrack %02d: Total bytes read/written: %lld/%lld (%lld sectors).\n", static_cast<int>(i + 1),
        static_cast<long long>(trackBytes), static_cast<long long>(trackBytes), static_cast<long long>(done));
    // Noted here and given to the drive after the last track. The next track starts at the block
    // right behind this one.
    written.push_back({session, lba, done, src.audio, false});
    lba += done;
  }
  // Has to come before the new tracks are added to the drive, since the number of the first
  // written track is taken from the size of its list.
  if (flipAt >= 0) flipWritten(drive, medium.get(), written, static_cast<int>(drive.tracks().size() + 1), flipAt);
  double seconds = std::max(timer.elapsedSeconds(), 0.001);
  out("Writing  time: %8.3fs\n", seconds);
  out("Average write speed %5.1fx.\n", static_cast<double>(speed));
  out("Min drive buffer fill was 99%%\n");
  out("Fixating...\n");
  // Fixating is timed on its own. For the first session on a CD-R at 16x the pause is 11250 / 75 /
  // 16 * 1.4, about 13.1 seconds before the slow factor; a start block of 0 is the sign of a first
  // session.
  double fixateStart = timer.elapsedSeconds();
  drive.hangIf("fixate");
  // A first lead-out covers 11250 blocks, a later one 6750.
  pacer.pause((start == 0 ? 11250.0 : 6750.0) / 75 / speed * (drive.isRewritable() ? 2.2 : 1.4));
  if (o.dummy) out("WARNING: Some drives don't like fixation in dummy mode.\n");
  out("Fixating time: %8.3fs\n", timer.elapsedSeconds() - fixateStart);
  if (o.burnfree) out("BURN-Free was never needed.\n");
  if (!o.dummy) {
    // The tracks are recorded when their data is complete. With -multi the disc stays open, which
    // lets a later run pass the closed check and append at the next writable block.
    for (const SimTrack& t : written) drive.addTrack(t);
    drive.set("closed", o.multi ? "0" : "1");
  }
  drive.save();  // also when only a fault was used up
  out("%s: fifo had %lld puts and %lld gets.\n", kProgram, static_cast<long long>(puts),
      static_cast<long long>(puts));
  out("%s: fifo was 0 times empty and 0 times full, min fill was 99%%.\n", kProgram);
  return 0;
}

// Picks a single action by a fixed order of tests: texts and the bus scan first, as they need no
// device, then the actions on one drive. The locks taken on the way are held until it returns.
int run(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parseArgs(argc, argv, &o, &error)) return fail("%s", error.c_str());
  if (o.version) {
    out("Cdrecord-dummy 2.6.4\n");
    out("Simulated CD/DVD drives of TRVserver; no drive is ever touched.\n");
    return 0;
  }
  if (o.help) {
    printUsage();
    return 0;
  }
  if (o.blank == "help") {
    printBlankTypes();
    return 0;
  }
  if (o.scanbus) return scanbus(o);
  if (o.dev.empty()) return fail("No CD/DVD-Recorder device specified.");
  auto drive = SimDirectory::find(o.dev);
  if (!drive) return fail("No such file or directory. Cannot open '%s'. Cannot open or use SCSI driver.", o.dev.c_str());
  // The first lookup serves to learn the directory to lock. The state is loaded again under the
  // lock, and the actions work on that copy.
  auto locks = lockDrives(drive->dir(), o);
  drive = SimDrive::load(drive->dir());  // what another tool changed while we waited
  printOpening(o, *drive);
  Scsi scsi(*drive, o.scsiVerbose);
  if (o.inq) {
    // Only the traced inquiry is a disc probe; a plain one (writer detection)
    // neither shows nor uses up the state of the unit.
    if (o.scsiVerbose) testUnitReady(*drive, scsi);
    printInquiry(*drive, scsi);
    return 0;
  }
  if (o.prcap) {
    printInquiry(*drive, scsi);
    printCapabilities(*drive);
    return 0;
  }
  // With a write or a blank, -eject opens the tray after the work instead.
  if ((o.eject || o.load) && o.tracks.empty() && o.blank.empty()) {
    // When both -eject and -load are given, the tray ends up open.
    drive->set("tray", o.eject ? "open" : "closed");
    drive->save();
    return 0;
  }
  if (o.toc) return readToc(*drive, scsi);
  if (o.atip) return readAtip(*drive, scsi);
  if (o.msinfo) return msinfo(*drive, scsi);
  int result;
  if (!o.blank.empty())
    result = blankDisc(*drive, o, scsi);
  else if (!o.tracks.empty())
    result = writeDisc(*drive, o, scsi);
  else
    return fail("No tracks specified. Need at least one.");
  // The tray opens after a success alone, so a failed write or blank leaves it as it was. The
  // state is loaded afresh, so the tray change is added to what the action has saved.
  if (result == 0 && o.eject) {
    auto after = SimDrive::load(drive->dir());
    after->set("tray", "open");
    after->save();
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // fail takes a format string, so the message is passed as an argument to "%s"; a percent sign in
  // it is then printed as it is.
  return SimTool::run(argc, argv, run, [](const char* message) { return fail("%s", message); });
}
