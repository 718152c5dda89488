// SimDrive: one virtual CD/DVD drive of the simulation directory and the disc in it.
//
// A drive is a directory below the simulation directory (SimDirectory); its name is
// the directory's name. It holds:
//   state          key=value lines, always replaced whole (temporary file + rename)
//   lock           flock()ed by every tool for as long as it uses the drive
//   medium         the disc's data tracks as a sparse file, block n at byte n*2048,
//                  so that the file reads like the drive's block device: isoinfo,
//                  mkisofs -M and the verify tool read it directly
//   audio-NN.cdda  the raw 2352-byte sectors of audio track NN
//
// Keys of the state file (unknown keys are kept):
//   address=b,t,l      SCSI address answered to "dev=" and listed by the bus scan
//   vendor, model, revision   inquiry texts; the model decides the media detection
//                      expects the drive to write
//   writes=CD-R,CD-RW,...     media the drive writes (empty: a reading drive)
//   cdSpeed, dvdSpeed, readSpeed   highest speeds
//   tray=open|closed
//   disc=none|CD-ROM|CD-R|CD-RW|DVD-ROM|DVD-R|DVD-RW|DVD+R|DVD+RW
//   capacity=<blocks>  size of the disc
//   closed=0|1         no further session may be written
//   formatted=0|1      rewritable DVDs: a brand-new disc is unformatted
//   manufacturer=<n>   ATIP manufacturer index of CDs
//   track.N=<session> <start> <length> data|audio closed|open   one line per track
//   fault.<name>=<value>      injected faults:
//       notReady=n    the next n disc probes find the unit becoming ready
//       noDisc=1      the disc cannot be seen (the drive reports no medium)
//       writeError=b  writing fails with sense data after b blocks of a track
//       mayNotFit=1   cdrecord warns that the data may not fit
//       busy=n        the next n growisofs runs cannot open the drive
//       hang=phase[:s]  the tools stop in that phase, for s seconds or for good
//       readError=b[,b...]  reading these blocks fails (the verify tool's reads)
//       slow=k        pace like a real drive, k times quicker
//       flipByte=n    the next write inverts its n-th byte (counted from 0 in the
//                     data it writes) on the disc: a disc that fails a verify
//       reload=1      cdrecord asks to "Re-load disk and hit <CR>" and waits
//       highSpeed=1   cdrecord finds a high speed disc it cannot write
//       modeSense=1   cdrecord's traced probe also reports the tray in "Mode Sense Data"
//       notRoot=1     cdrecord prints the warnings of a run without root rights,
//                     as it always does when its real user is not root
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimTrack.h"

class SimDrive {
 public:
  static constexpr int64_t kCdCapacity = 359849;   // an 80 minute CD-R
  static constexpr int64_t kDvdCapacity = 2295104;  // a single-layer DVD
  static constexpr int64_t kCdFirstLead = 11400;   // lead-out + lead-in + pregap after session 1
  static constexpr int64_t kCdLaterLead = 6900;    // the same after later sessions

  // Reads the drive in `dir`. Throws an Exception when its state cannot be read.
  static std::unique_ptr<SimDrive> load(const std::string& dir);
  // A new drive in memory; nothing is written until save().
  SimDrive(const std::string& dir);

  // Writes the state file atomically. Throws an Exception on failure.
  void save() const;

  std::string name() const;
  const std::string& dir() const { return dir_; }
  std::string mediumPath() const { return dir_ + "/medium"; }
  std::string audioPath(int trackNo) const;

  // Keys of the state file; an absent key reads as `fallback`.
  std::string get(const std::string& key, const std::string& fallback = "") const;
  int64_t getInt(const std::string& key, int64_t fallback = 0) const;
  void set(const std::string& key, const std::string& value);
  void setInt(const std::string& key, int64_t value) { set(key, std::to_string(value)); }
  void erase(const std::string& key);

  // bus, target, lun of "address"; false when it is malformed.
  bool address(int* bus, int* target, int* lun) const;
  bool writes(const std::string& medium) const;
  bool trayOpen() const { return get("tray") == "open"; }
  std::string disc() const;  // "" when the tray is empty
  bool hasDisc() const { return !disc().empty(); }
  // What a probe of the drive finds: a disc, the tray closed, and no "noDisc" fault
  // hiding it.
  bool seesDisc() const { return !trayOpen() && hasDisc() && fault("noDisc") != "1"; }
  bool isDvd() const { return disc().rfind("DVD", 0) == 0; }
  bool isRewritable() const;
  // Rewritable DVDs that are formatted are overwritten in place like one big session.
  bool isOverwritable() const;
  bool closed() const { return get("closed") == "1"; }
  int64_t capacity() const;

  const std::vector<SimTrack>& tracks() const { return tracks_; }
  int32_t sessionCount() const;
  bool blank() const { return tracks_.empty(); }
  // First block of the last session; -1 on a blank disc.
  int64_t lastSessionStart() const;
  // First block after the last track; 0 on a blank disc.
  int64_t endOfData() const;
  // Where the next session starts: after the lead-out and lead-in on a CD, on the
  // next 32 KiB boundary on a DVD.
  int64_t nextWritable() const;
  void addTrack(const SimTrack& track) { tracks_.push_back(track); }
  // Replaces the track list and keeps the recorded data.
  void setTracks(const std::vector<SimTrack>& tracks) { tracks_ = tracks; }
  void dropLastSession();
  // Forgets every track and deletes the recorded data.
  void wipe();
  // Puts a disc of `kind` into the drive, blank and, for rewritable DVDs, unformatted.
  void insertBlank(const std::string& kind);
  void removeDisc();

  // Faults. A counted fault ("notReady", "busy") is used up one run at a time.
  std::string fault(const std::string& name) const { return get("fault." + name); }
  bool consumeCounted(const std::string& name);
  // The "flipByte" offset, used up by the write that calls this; -1 when unset.
  // The caller saves the state.
  int64_t takeFlip();
  // Sleeps when "hang" names `phase` ("probe", "write", "fixate", "blank", "format", "copy"):
  // for the seconds after the colon, else until killed.
  void hangIf(const std::string& phase) const;
  // "slow" paces the tools like a real drive at the requested speed; a value above
  // 1 runs that many times quicker, so that demonstrations need not take an hour.
  // 0 when the tools run as fast as they can.
  double slowFactor() const;

 private:
  void parseTracks();

  std::string dir_;
  std::map<std::string, std::string> values_;
  std::vector<SimTrack> tracks_;
};
