// SimDrive: the state file of a simulated drive and the disc bookkeeping.
#include "sim/SimDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "lang/AtomicFile.h"
#include "lang/Exception.h"

SimDrive::SimDrive(const std::string& dir) : dir_(dir) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::unique_ptr<SimDrive> SimDrive::load(const std::string& dir) {
  auto drive = std::make_unique<SimDrive>(dir);
  std::ifstream in(drive->dir_ + "/state");
  if (!in) throw new Exception("no simulated drive in %s", drive->dir_.c_str());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first '=' ends the key, so a value may itself contain '='.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    drive->values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
  drive->parseTracks();
  return drive;
}

void SimDrive::save() const {
  std::string text = "# simulated drive " + name() + "\n";
  for (const auto& [key, value] : values_) text += key + "=" + value + "\n";
  for (size_t i = 0; i < tracks_.size(); ++i) {
    // The number comes from the position in the list, the same position that names the audio file
    // of an audio track.
    const SimTrack& t = tracks_[i];
    text += "track." + std::to_string(i + 1) + "=" + std::to_string(t.session) + " " +
            std::to_string(t.start) + " " + std::to_string(t.length) + " " + (t.audio ? "audio" : "data") +
            " " + (t.open ? "open" : "closed") + "\n";
  }
  AtomicFile::write(dir_ + "/state", text, 0644);
}

std::string SimDrive::name() const {
  size_t slash = dir_.rfind('/');
  return slash == std::string::npos ? dir_ : dir_.substr(slash + 1);
}

std::string SimDrive::audioPath(int trackNo) const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "/audio-%02d.cdda", trackNo);
  return dir_ + buf;
}

std::string SimDrive::get(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

int64_t SimDrive::getInt(const std::string& key, int64_t fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return fallback;
  try {
    // Text without a leading number and numbers too large for the type throw, and then read as the
    // fallback; "12x" reads as 12.
    return std::stoll(it->second);
  } catch (...) {
    return fallback;
  }
}

void SimDrive::set(const std::string& key, const std::string& value) {
  // The state file is line based: a line break in a value would forge further keys.
  std::string clean;
  for (char c : value) clean += (c == '\n' || c == '\r') ? ' ' : c;
  values_[key] = clean;
}

void SimDrive::erase(const std::string& key) { values_.erase(key); }

bool SimDrive::address(int* bus, int* target, int* lun) const {
  char rest = 0;
  // On failure the numbers before the mismatch may already be stored, so callers must not use
  // them.
  return std::sscanf(get("address").c_str(), "%d,%d,%d%c", bus, target, lun, &rest) == 3;
}

bool SimDrive::writes(const std::string& medium) const {
  // The commas around list and word make whole entries match: "CD-R" is not found in ",CD-RW,".
  std::string list = "," + get("writes") + ",";
  return list.find("," + medium + ",") != std::string::npos;
}

std::string SimDrive::disc() const {
  std::string d = get("disc", "none");
  return d == "none" ? "" : d;
}

bool SimDrive::isRewritable() const {
  std::string d = disc();
  return d == "CD-RW" || d == "DVD-RW" || d == "DVD+RW";
}

bool SimDrive::isOverwritable() const {
  std::string d = disc();
  return d == "DVD+RW" || (d == "DVD-RW" && get("formatted") == "1");
}

int64_t SimDrive::capacity() const { return getInt("capacity", isDvd() ? kDvdCapacity : kCdCapacity); }

int32_t SimDrive::sessionCount() const { return tracks_.empty() ? 0 : tracks_.back().session; }

int64_t SimDrive::lastSessionStart() const {
  if (tracks_.empty()) return -1;
  int32_t last = tracks_.back().session;
  // Tracks are in disc order, so the first one with the last session's number starts that session.
  for (const SimTrack& t : tracks_)
    if (t.session == last) return t.start;
  return -1;
}

int64_t SimDrive::endOfData() const {
  if (tracks_.empty()) return 0;
  return tracks_.back().start + tracks_.back().length;
}

int64_t SimDrive::nextWritable() const {
  if (tracks_.empty()) return 0;
  // Rounds up to a multiple of 16 blocks of 2048 bytes: an end at block 100 gives 112, an end at
  // 96 stays 96.
  if (isDvd()) return (endOfData() + 15) / 16 * 16;
  // With one session ending at block 1000 the next starts at 12400; with two or more sessions it
  // would be 7900.
  return endOfData() + (sessionCount() == 1 ? kCdFirstLead : kCdLaterLead);
}

void SimDrive::dropLastSession() {
  if (tracks_.empty()) return;
  int32_t last = tracks_.back().session;
  while (!tracks_.empty() && tracks_.back().session == last) {
    // The track's number equals the list's size while it is still the last entry, so the file must
    // go before the entry does.
    if (tracks_.back().audio) ::unlink(audioPath(static_cast<int>(tracks_.size())).c_str());
    tracks_.pop_back();
  }
  // endOfData() already reflects the shortened list here, so the file is cut behind the new last
  // track.
  if (::truncate(mediumPath().c_str(), endOfData() * 2048) != 0 && endOfData() == 0)
    ::unlink(mediumPath().c_str());
  set("closed", "0");
}

void SimDrive::wipe() {
  for (size_t i = 0; i < tracks_.size(); ++i)
    if (tracks_[i].audio) ::unlink(audioPath(static_cast<int>(i + 1)).c_str());
  tracks_.clear();
  ::unlink(mediumPath().c_str());
  set("closed", "0");
}

void SimDrive::insertBlank(const std::string& kind) {
  wipe();
  set("disc", kind);
  // capacity() prefers a stored key, so the old disc's size has to go before the default for the
  // new kind can be chosen.
  erase("capacity");
  setInt("capacity", capacity());
  set("formatted", (kind == "DVD+RW" || kind == "DVD-RW") ? "0" : "1");
  // Neither wipe() nor removeDisc() erases this key, so a value set earlier survives a change of
  // disc.
  if (get("manufacturer").empty()) setInt("manufacturer", 3);
}

void SimDrive::removeDisc() {
  wipe();
  set("disc", "none");
  erase("capacity");
  erase("formatted");
}

bool SimDrive::consumeCounted(const std::string& name) {
  int64_t left = getInt("fault." + name, 0);
  if (left <= 0) return false;
  // A count of 2 becomes 1, and a count of 1 removes the key. The caller has to save the state, or
  // the next run finds the old count.
  if (left == 1)
    erase("fault." + name);
  else
    setInt("fault." + name, left - 1);
  return true;
}

int64_t SimDrive::takeFlip() {
  if (fault("flipByte").empty()) return -1;
  int64_t offset = getInt("fault.flipByte", 0);
  erase("fault.flipByte");
  // Negative offsets become 0, which leaves -1 free to mean that no fault is set.
  return offset < 0 ? 0 : offset;
}

void SimDrive::hangIf(const std::string& phase) const {
  std::string hang = fault("hang");
  if (hang.empty()) return;
  // "write:5" gives "write"; without a colon find() returns npos and the whole text is the phase.
  std::string what = hang.substr(0, hang.find(':'));
  if (what != phase) return;
  // Output printed so far must reach the reader before the tool stalls.
  std::fflush(stdout);
  std::fflush(stderr);
  if (hang.find(':') != std::string::npos) {
    int64_t seconds = std::atoll(hang.c_str() + hang.find(':') + 1);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return;
  }
  // pause() returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

double SimDrive::slowFactor() const {
  std::string v = fault("slow");
  if (v.empty()) return 0;
  double factor = std::atof(v.c_str());
  return factor > 0 ? factor : 0;
}

void SimDrive::parseTracks() {
  tracks_.clear();
  for (int n = 1;; ++n) {
    auto it = values_.find("track." + std::to_string(n));
    if (it == values_.end()) break;
    std::istringstream in(it->second);
    SimTrack t;
    std::string mode, state;
    in >> t.session >> t.start >> t.length >> mode >> state;
    t.audio = mode == "audio";
    t.open = state == "open";
    tracks_.push_back(t);
    // Taken out of the map, because save() writes the map and the track list and would otherwise
    // write the track twice.
    values_.erase(it);
  }
  // Stray numbered keys after a gap are dropped rather than kept as plain keys.
  for (auto it = values_.begin(); it != values_.end();)
    it = it->first.rfind("track.", 0) == 0 ? values_.erase(it) : std::next(it);
}

