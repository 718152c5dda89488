// TRVsimctl: sets up simulated drives and discs for people and tests.
//
// Usage: TRVsimctl <command> <drive> [arguments]; every option is key=value.
// The simulation directory is $TRVsimulationDir, or "sim" below the server's home.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lang/Exception.h"
#include "lang/Fd.h"
#include "sim/ChildProcess.h"
#include "sim/DriveLock.h"
#include "sim/SimDirectory.h"
#include "sim/SimDrive.h"
#include "sim/SimIo.h"
#include "sim/SimTool.h"

namespace {

// Command-line program that creates, changes and shows simulated drives and the discs in them. The
// arguments are split into plain words and key=value options and passed to the function of the
// command; exceptions end in the same message form and exit status as ordinary failures. Commands
// that change an existing drive load it to check the name, take its lock and, except for remove,
// load it again, so that they edit the state as it stands under the lock. When root runs the
// program, the drive's files are handed to the owner of the simulation directory afterwards.
const char* const kUsage =
    "usage: TRVsimctl <command> [arguments], options as key=value\n"
    "  list                               drives in bus-scan order with their device files\n"
    "  add <drive> [cdwriter|dvdwriter|cdrom] [address=b,t,l] [vendor=..] [model=..]\n"
    "      [revision=..] [writes=CD-R,CD-RW,...] [cdSpeed=n] [dvdSpeed=n] [readSpeed=n]\n"
    "  remove <drive>\n"
    "  show <drive>                       the drive's state file\n"
    "  device <drive>                     the device file writer detection assigns\n"
    "  open <drive> | close <drive>       the tray\n"
    "  insert <drive> <CD-R|CD-RW|CD-ROM|DVD-R|DVD-RW|DVD+R|DVD+RW|DVD-ROM>\n"
    "      [blank|written|closed] [preparer=text] [image=file.iso] [capacity=blocks]\n"
    "      [formatted=0|1] [manufacturer=n] [tray=open]\n"
    "  takeout <drive>                    removes the disc\n"
    "  move <drive> <other drive>         puts the disc into another (empty) drive\n"
    "  sessions <drive>                   the disc and its tracks\n"
    "  extract <drive> <session> <file>   copies a session's bytes into a file\n"
    "  fault <drive> clear | <name>=<value>...\n"
    "      notReady=n  noDisc=1  writeError=block  mayNotFit=1  busy=n\n"
    "      flipByte=n (the next write spoils its n-th byte)  reload=1  highSpeed=1\n"
    "      modeSense=1  notRoot=1\n"
    "      slow=1 (real speed) or slow=k (k times quicker)\n"
    "      hang=probe|write|fixate|blank|format|copy[:seconds]\n"
    "      readError=block[,block...] (the verify tool cannot read them)\n";

// Returns the exit status, so that a command can end with "return fail(...)".
int fail(const std::string& message) {
  std::fprintf(stderr, "TRVsimctl: %s\n", message.c_str());
  return 1;
}

// Splits at the first '=', so "preparer=a=b" gives the value "a=b"; a repeated key keeps its last
// value. Words keep their order, because the commands read them by position.
std::map<std::string, std::string> options(int argc, char** argv, int from, std::vector<std::string>* words) {
  std::map<std::string, std::string> result;
  for (int i = from; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (eq == nullptr)
      words->push_back(argv[i]);
    else
      result[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
  }
  return result;
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// The media writer detection will give a drive of this model: the same keyword
// rules, so that the simulated drive really writes what the server expects of it.
std::string mediaOfModel(const std::string& modelText) {
  std::vector<std::string> media;
  // Tested first because "CD-ROM" itself contains the keyword "CD-R" and would pass for a writer.
  if (!contains(modelText, "CDROM") && !contains(modelText, "CD-ROM")) {
    for (const char* word : {"CD-R", "CDR", "CR", "CW", "RW", "LTR", "MP-7", "PX-R", "PX-W", "CD-Writer"}) {
      if (contains(modelText, word)) {
        media = {"CD-R", "CD-RW"};
        break;
      }
    }
  }
  // The DVD rules add to the CD result: "DVD-RW DVD+RW S1" matches "RW" above as well and ends up
  // with CD-R, CD-RW and the four DVD kinds.
  if (contains(modelText, "DVD-RW")) media.insert(media.end(), {"DVD-R", "DVD-RW"});
  if (contains(modelText, "DVD+")) media.insert(media.end(), {"DVD+R", "DVD+RW"});
  std::string joined;
  for (const std::string& m : media) joined += (joined.empty() ? "" : ",") + m;
  return joined;
}

std::string driveDir(const std::string& name) { return SimDirectory::path() + "/" + name; }

// The name becomes one component of a path, so '/' is refused, and refusing a leading '.' rules
// out "." and "..".
bool validName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// The name is checked before a path is built from it.
std::unique_ptr<SimDrive> loadNamed(const std::string& name) {
  if (!validName(name)) throw new Exception("invalid drive name \"%s\"", name.c_str());
  return SimDrive::load(driveDir(name));
}

void makeDirs(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  // Searching from pos + 1 skips a leading '/': "/a/b" makes "/a", then "/a/b". The result of
  // mkdir() is ignored because the directories often exist already; a real failure is left to the
  // step that uses the directory.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
  }
}

// The kinds of drive "add" knows; the options given with it override these texts.
struct DriveKind {
  const char* name;
  const char* vendor;
  const char* model;
  const char* revision;
  int cdSpeed, dvdSpeed, readSpeed;  // 0: the key is left out
};

// The model texts also decide the media through mediaOfModel(): the first kind gets CD-R and
// CD-RW, the last one none.
const DriveKind kDriveKinds[] = {
    {"cdwriter", "PLEXTOR", "CD-R   PX-W1210A", "1.10", 12, 0, 32},
    {"dvdwriter", "TRVSIM", "DVD-RW DVD+RW S1", "1.00", 48, 16, 48},
    {"cdrom", "TOSHIBA", "CD-ROM XM-6702B", "1007", 0, 0, 32},
};

int add(const std::string& name, const std::vector<std::string>& words, std::map<std::string, std::string> opt) {
  if (!validName(name)) return fail("invalid drive name \"" + name + "\"");
  std::string kind = words.empty() ? "cdwriter" : words[0];
  const DriveKind* preset = std::find_if(std::begin(kDriveKinds), std::end(kDriveKinds),
                                         [&](const DriveKind& k) { return kind == k.name; });
  if (preset == std::end(kDriveKinds)) return fail("unknown drive kind \"" + kind + "\" (cdwriter, dvdwriter or cdrom)");
  // Built in memory first; the directory is made and the state saved after the checks below have
  // passed.
  SimDrive drive(driveDir(name));
  drive.set("vendor", preset->vendor);
  drive.set("model", preset->model);
  drive.set("revision", preset->revision);
  // A kind that writes no DVDs (or no discs at all) gets no speed key for them.
  if (preset->cdSpeed > 0) drive.setInt("cdSpeed", preset->cdSpeed);
  if (preset->dvdSpeed > 0) drive.setInt("dvdSpeed", preset->dvdSpeed);
  drive.setInt("readSpeed", preset->readSpeed);
  // An option that is present replaces the preset even when its value is empty.
  for (const char* key : {"vendor", "model", "revision", "cdSpeed", "dvdSpeed", "readSpeed"})
    if (opt.count(key)) drive.set(key, opt[key]);
  // Worked out after the overrides, so that a model= option changes the media too. An explicit
  // writes= wins, and an empty one makes a drive that only reads.
  drive.set("writes", opt.count("writes") ? opt["writes"] : mediaOfModel(drive.get("vendor") + " " + drive.get("model")));
  auto existing = SimDirectory::drives();
  if (opt.count("address")) {
    drive.set("address", opt["address"]);
    int b, t, l;
    if (!drive.address(&b, &t, &l) || b < 0 || t < 0 || t > 7 || l < 0) return fail("invalid address " + opt["address"]);
  } else {
    // Looks for the first free target, eight to a bus: candidate 9 is bus 1, target 1, giving
    // "1,1,0". A drive on another lun also makes its target count as taken.
    for (int target = 0;; ++target) {
      bool taken = false;
      for (const auto& d : existing) {
        int b, t, l;
        if (d->address(&b, &t, &l) && b == target / 8 && t == target % 8) taken = true;
      }
      if (!taken) {
        drive.set("address", std::to_string(target / 8) + "," + std::to_string(target % 8) + ",0");
        break;
      }
    }
  }
  // This list was read before the new drive is saved, so the drive cannot collide with itself.
  for (const auto& d : existing) {
    if (d->name() == name) return fail("drive " + name + " exists already");
    if (d->get("address") == drive.get("address")) return fail("address " + drive.get("address") + " is taken by " + d->name());
  }
  drive.set("tray", "closed");
  drive.set("disc", "none");
  // The lock and the state file live in this directory, so it has to exist before either is made.
  makeDirs(drive.dir());
  DriveLock lock(drive.dir());
  drive.save();
  // The scan position is found by reading the directory again, so the drive must be saved by now.
  // An address that sorts before existing drives moves their device numbers up by one.
  std::printf("%s %s %s\n", name.c_str(), drive.get("address").c_str(),
              SimDirectory::rawDevicePath(SimDirectory::scanIndex(drive.dir())).c_str());
  return 0;
}

int removeDrive(const std::string& name) {
  auto drive = loadNamed(name);
  {
    // The inner block ends the lock's life before the lock file and the directory are removed.
    DriveLock lock(drive->dir());
    drive->wipe();
    for (const char* f : {"state", "state.tmp"}) ::unlink((drive->dir() + "/" + f).c_str());
  }
  ::unlink((drive->dir() + "/lock").c_str());
  // rmdir() refuses a directory that still holds files, so a foreign file in it ends in this
  // message. The state file is gone by then, and the scan no longer lists the drive.
  if (::rmdir(drive->dir().c_str()) != 0) return fail("cannot remove " + drive->dir());
  return 0;
}

int list() {
  auto drives = SimDirectory::drives();
  for (size_t i = 0; i < drives.size(); ++i) {
    const SimDrive& d = *drives[i];
    // drives() returns scan order, so the loop index is the scan position that the device file
    // needs.
    std::printf("%s\t%s\t%s\t'%s %s'\ttray %s\tdisc %s\n", d.name().c_str(), d.get("address").c_str(),
                SimDirectory::rawDevicePath(static_cast<int>(i)).c_str(), d.get("vendor").c_str(),
                d.get("model").c_str(), d.get("tray").c_str(), d.get("disc", "none").c_str());
  }
  return 0;
}

// Builds a small ISO image with the real mkisofs, carrying the preparer text.
std::string makeImage(const std::string& dir, const std::string& kind, const std::string& preparer) {
  // The scratch files lie in the drive's own directory, where the lock that insert() holds covers
  // them.
  std::string content = dir + "/content.tmp";
  makeDirs(content);
  std::string readme = content + "/README.TXT";
  FILE* f = std::fopen(readme.c_str(), "w");
  if (f == nullptr) throw new Exception("cannot write %s", readme.c_str());
  std::fprintf(f, "A simulated %s written by TRVsimctl.\n", kind.c_str());
  std::fclose(f);
  std::string image = dir + "/image.tmp";
  const char* mkisofs = std::getenv("MKISOFS");
  // A non-empty MKISOFS in the environment replaces the program that is run.
  std::vector<std::string> args = {mkisofs != nullptr && *mkisofs ? mkisofs : "mkisofs", "-quiet", "-R", "-J",
                                   "-V", "TRVSIM", "-o", image};
  if (!preparer.empty()) args.insert(args.end(), {"-p", preparer});
  args.push_back(content);
  ChildProcess child(args, false);
  int rc = child.wait();
  ::unlink(readme.c_str());
  ::rmdir(content.c_str());
  // Thrown after the scratch content is removed, so that a failed run does not leave it behind.
  if (rc != 0) throw new Exception("mkisofs failed with %d", rc);
  // The caller deletes the image once it is copied.
  return image;
}

int insert(const std::string& name, const std::vector<std::string>& words, std::map<std::string, std::string> opt) {
  static const char* const kinds[] = {"CD-R", "CD-RW", "CD-ROM", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW", "DVD-ROM"};
  if (words.empty()) return fail("insert needs a disc kind");
  std::string kind = words[0];
  if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) return fail("unknown disc kind " + kind);
  // Without a state word, ROM discs are closed and the other kinds blank.
  std::string stateWord = words.size() > 1 ? words[1] : (kind.find("ROM") != std::string::npos ? "closed" : "blank");
  if (stateWord != "blank" && stateWord != "written" && stateWord != "closed") return fail("unknown disc state " + stateWord);
  // This overrides an explicit "blank" or "written", so a ROM disc gets an image and is closed in
  // any case.
  if (kind.find("ROM") != std::string::npos) stateWord = "closed";  // pressed discs hold data

  auto drive = loadNamed(name);
  DriveLock lock(drive->dir());
  drive = SimDrive::load(drive->dir());
  drive->insertBlank(kind);
  // These options come after insertBlank(), which sets its own capacity and formatted values and
  // would overwrite them.
  if (opt.count("capacity")) drive->set("capacity", opt["capacity"]);
  if (opt.count("manufacturer")) drive->set("manufacturer", opt["manufacturer"]);
  if (opt.count("formatted")) drive->set("formatted", opt["formatted"]);
  if (stateWord != "blank") {
    // A missing preparer= reads as empty text, and makeImage() then leaves out "-p".
    std::string image = opt.count("image") ? opt["image"] : makeImage(drive->dir(), kind, opt["preparer"]);
    Fd in(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    Fd medium(::open(drive->mediumPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!in.valid() || !medium.valid()) return fail("cannot copy " + image);
    std::vector<char> buf(1 << 20);
    int64_t bytes = 0;
    for (;;) {
      ssize_t n = SimIo::readFull(in.get(), buf.data(), buf.size());
      if (n < 0) return fail("cannot read " + image);
      if (n == 0) break;
      if (!SimIo::writeAt(medium.get(), buf.data(), static_cast<size_t>(n), bytes)) return fail("cannot write the medium");
      bytes += n;
    }
    // Only the image built here is deleted; one named with image= belongs to the user.
    if (!opt.count("image")) ::unlink(image.c_str());
    // One closed data track in session 1 at block 0. Its length is rounded up to whole blocks:
    // 5000 bytes take 3.
    drive->addTrack({1, 0, (bytes + 2047) / 2048, false, false});
    drive->set("closed", stateWord == "closed" ? "1" : "0");
    // insertBlank() left these kinds unformatted, but a disc with data on it counts as formatted
    // unless the option says otherwise.
    if ((kind == "DVD+RW" || kind == "DVD-RW") && !opt.count("formatted")) drive->set("formatted", "1");
  }
  // Leaving out tray= closes the tray, even if it was open before.
  drive->set("tray", opt["tray"] == "open" ? "open" : "closed");
  drive->save();
  return 0;
}

// Carries the disc, its data and its audio tracks, over to an empty drive.
int move(const std::string& name, const std::vector<std::string>& words) {
  if (words.size() != 1) return fail("move needs the drive to put the disc into");
  auto from = loadNamed(name);
  auto to = loadNamed(words[0]);
  if (from->dir() == to->dir()) return fail("the disc is in " + name + " already");
  // Both drives are locked before their states are read again, so that the checks below hold until
  // both are saved.
  auto locks = DriveLock::lockAll({from->dir(), to->dir()});
  from = SimDrive::load(from->dir());
  to = SimDrive::load(to->dir());
  if (!from->hasDisc()) return fail("no disc in " + name);
  if (to->hasDisc()) return fail("there is a disc in " + words[0] + " already");
  // A blank disc has no medium file, as wipe() deletes it; then there is nothing to rename.
  if (::access(from->mediumPath().c_str(), F_OK) == 0 &&
      std::rename(from->mediumPath().c_str(), to->mediumPath().c_str()) != 0)
    return fail("cannot move the data of the disc");
  for (size_t i = 0; i < from->tracks().size(); ++i)
    if (from->tracks()[i].audio)
      std::rename(from->audioPath(static_cast<int>(i + 1)).c_str(), to->audioPath(static_cast<int>(i + 1)).c_str());
  // A key the source lacks is stored as empty text, which getInt() treats like an absent key.
  for (const char* key : {"disc", "capacity", "closed", "formatted", "manufacturer"}) to->set(key, from->get(key));
  to->setTracks(from->tracks());
  to->set("tray", "closed");
  // The audio files now belong to the other drive; with an empty list removeDisc() does not look
  // for them here.
  from->setTracks({});
  from->removeDisc();
  // The receiving drive is saved first: a stop between the two saves leaves the disc listed in
  // both drives rather than in neither.
  to->save();
  from->save();
  return 0;
}

int sessions(const std::string& name) {
  auto drive = loadNamed(name);
  // An empty drive prints 0, because capacity() would answer with the default size of a CD.
  std::printf("disc %s capacity %lld closed %s sessions %d\n", drive->get("disc", "none").c_str(),
              static_cast<long long>(drive->hasDisc() ? drive->capacity() : 0), drive->closed() ? "1" : "0",
              drive->sessionCount());
  for (size_t i = 0; i < drive->tracks().size(); ++i) {
    const SimTrack& t = drive->tracks()[i];
    std::printf("track %d session %d start %lld length %lld %s %s\n", static_cast<int>(i + 1), t.session,
                static_cast<long long>(t.start), static_cast<long long>(t.length), t.audio ? "audio" : "data",
                t.open ? "open" : "closed");
  }
  return 0;
}

int extract(const std::string& name, const std::vector<std::string>& words) {
  if (words.size() != 2) return fail("extract needs a session number and a file");
  // Text that is not a number gives 0, and sessions count from 1, so it ends in the message below.
  int session = std::atoi(words[0].c_str());
  auto drive = loadNamed(name);
  // Checked before the output is opened, so that a wrong session number does not empty an existing
  // file.
  if (std::none_of(drive->tracks().begin(), drive->tracks().end(), [&](const SimTrack& t) { return t.session == session; }))
    return fail("no session " + words[0] + " on the disc in " + name);
  Fd out(::open(words[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out.valid()) return fail("cannot write " + words[1]);
  Fd medium(::open(drive->mediumPath().c_str(), O_RDONLY | O_CLOEXEC));
  int64_t written = 0;
  std::vector<char> buf(1 << 20);
  for (size_t i = 0; i < drive->tracks().size(); ++i) {
    const SimTrack& t = drive->tracks()[i];
    if (t.session != session) continue;
    Fd audio;
    // The file number counts the tracks of the whole disc, not those of the session, so it comes
    // from i.
    if (t.audio) audio.reset(::open(drive->audioPath(static_cast<int>(i + 1)).c_str(), O_RDONLY | O_CLOEXEC));
    int64_t sector = t.audio ? 2352 : 2048;
    // An audio track of 100 blocks gives 235200 bytes, a data track of the same length 204800.
    int64_t total = t.length * sector;
    for (int64_t done = 0; done < total;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), total - done));
      // An audio track has a file of its own starting at byte 0, while data tracks share the
      // medium at their block address. Where a file is shorter than its track, readAt() supplies
      // zeros.
      bool ok = t.audio ? SimIo::readAt(audio.get(), buf.data(), n, done)
                        : SimIo::readAt(medium.get(), buf.data(), n, t.start * 2048 + done);
      // `written` runs on across tracks, so the session's tracks follow one another in the file
      // without the gaps between them.
      if (!ok || !SimIo::writeAt(out.get(), buf.data(), n, written)) return fail("cannot copy the session");
      done += static_cast<int64_t>(n);
      written += static_cast<int64_t>(n);
    }
  }
  return 0;
}

int fault(const std::string& name, const std::vector<std::string>& words, const std::map<std::string, std::string>& opt) {
  static const char* const known[] = {"notReady", "noDisc",    "writeError", "mayNotFit", "busy",   "slow",
                                      "hang",     "flipByte",  "reload",     "highSpeed", "modeSense", "notRoot",
                                      "readError"};
  auto drive = loadNamed(name);
  DriveLock lock(drive->dir());
  drive = SimDrive::load(drive->dir());
  // Clearing comes before the options, so "clear slow=1" leaves slow as the one known fault.
  if (!words.empty() && words[0] == "clear")
    for (const char* key : known) drive->erase(std::string("fault.") + key);
  for (const auto& [key, value] : opt) {
    // Returning before save() means that one unknown name leaves the state file as it was, even if
    // other options were accepted.
    if (std::find(std::begin(known), std::end(known), key) == std::end(known)) return fail("unknown fault " + key);
    // An empty value or 0 switches a fault off: "noDisc=0" removes its key.
    if (value.empty() || value == "0")
      drive->erase("fault." + key);
    else
      drive->set("fault." + key, value);
  }
  drive->save();
  return 0;
}

int setTray(const std::string& name, bool open) {
  auto drive = loadNamed(name);
  DriveLock lock(drive->dir());
  drive = SimDrive::load(drive->dir());
  // The disc stays recorded while the tray is open; seesDisc() is what reports it as not visible.
  drive->set("tray", open ? "open" : "closed");
  drive->save();
  return 0;
}

// Run by root, the control program must not leave files behind that the server's
// user, who runs the drive tools, cannot rewrite: everything of a drive belongs to
// the owner of the simulation directory.
void handToSimulationOwner(const std::string& name) {
  // The name is checked again because it arrives straight from the arguments, even when the
  // command has refused it.
  if (::geteuid() != 0 || !validName(name)) return;
  struct stat owner;
  // When root owns the simulation directory the files already have the right owner.
  if (::stat(SimDirectory::path().c_str(), &owner) != 0 || owner.st_uid == 0) return;
  std::string dir = driveDir(name);
  // After "remove" the directory is gone, so this call fails and the function ends. lchown()
  // changes a symbolic link itself, not what it points to.
  if (::lchown(dir.c_str(), owner.st_uid, owner.st_gid) != 0) return;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* entry = ::readdir(d)) {
    std::string file = entry->d_name;
    if (file == "." || file == "..") continue;
    // A file that cannot be handed over stays root's; the tools then say so.
    int ignored = ::lchown((dir + "/" + file).c_str(), owner.st_uid, owner.st_gid);
    (void)ignored;
  }
  ::closedir(d);
}

int dispatch(int argc, char** argv);

// Ownership is handed over after failures that return a status too, since they may have left
// files. An exception passes through to SimTool::run() and skips this.
int run(int argc, char** argv) {
  int rc = dispatch(argc, argv);
  if (argc >= 3) handToSimulationOwner(argv[2]);
  // "move" writes to a second drive, named by the next argument.
  if (argc >= 4 && std::strcmp(argv[1], "move") == 0) handToSimulationOwner(argv[3]);
  return rc;
}

int dispatch(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    // A missing command ends with 2, which sets it apart from the 1 of fail().
    return 2;
  }
  std::string command = argv[1];
  // "list" and the help words come before the check for a drive name, because they need none.
  if (command == "list") return list();
  if (command == "help" || command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) return fail(command + " needs a drive name");
  std::string name = argv[2];
  std::vector<std::string> words;
  // Starts behind the program, command and drive name, so words[0] is the first argument after the
  // drive.
  auto opt = options(argc, argv, 3, &words);
  if (command == "add") return add(name, words, opt);
  if (command == "remove") return removeDrive(name);
  if (command == "show") {
    auto drive = loadNamed(name);
    // The file is printed as it stands, including its comment line and keys this program does not
    // know.
    FILE* f = std::fopen((drive->dir() + "/state").c_str(), "r");
    if (f == nullptr) return fail("cannot read the state of " + name);
    // A longer line arrives in pieces and still prints unbroken, because fputs() adds no line
    // break.
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) std::fputs(line, stdout);
    std::fclose(f);
    return 0;
  }
  if (command == "device") {
    auto drive = loadNamed(name);
    // The number depends on which other drives exist, so it is looked up in a fresh scan.
    std::printf("%s\n", SimDirectory::rawDevicePath(SimDirectory::scanIndex(drive->dir())).c_str());
    return 0;
  }
  if (command == "open" || command == "close") return setTray(name, command == "open");
  if (command == "insert") return insert(name, words, opt);
  if (command == "takeout") {
    auto drive = loadNamed(name);
    DriveLock lock(drive->dir());
    drive = SimDrive::load(drive->dir());
    drive->removeDisc();
    drive->save();
    return 0;
  }
  if (command == "sessions") return sessions(name);
  if (command == "move") return move(name, words);
  if (command == "extract") return extract(name, words);
  if (command == "fault") return fault(name, words, opt);
  // The usage text follows the message on standard error, and the exit status is 1.
  return fail("unknown command " + command + "\n" + kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  // The lambda adapts fail(), which takes a std::string, to the plain function pointer that
  // SimTool::run() expects.
  return SimTool::run(argc, argv, run, [](const char* message) { return fail(message); });
}
