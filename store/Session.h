// Session: one upload session, a directory of tracks below the spool directory.
//
// Data tracks are directories holding the uploaded tree, audio tracks WAV files
// filled by a converter while the upload arrives, image tracks raw copies. The
// counters (files, tracks, kilobytes) are kept in "TRVserver.info", written when the
// session object ends and read back when the session is reopened. While a session
// object has the file it is marked open; an info file that is marked so (its server
// stopped or crashed with the session open), missing, empty or damaged is replaced
// by a count of what the directory holds. A new track's number is one above the
// highest track in the directory, whatever the counters say.
//
// Every file operation resolves its path below the session directory one component
// at a time and refuses symbolic links on the way: links made by linkFile and
// linkTrack (or planted by anybody else) are for reading by the burn tools only.
//
// A Session is made by Store::openSession, owned by its connection and used only by
// that connection's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "lang/BeneathDir.h"
#include "lang/Fd.h"
#include "store/AudioToWAV.h"

class Requester;
class Store;

// The three counters of a session as its info file holds them.
struct SessionCounts {
  int32_t files = 0;
  int32_t tracks = 0;
  int32_t sizeInKBytes = 0;
};

class Session {
 public:
  static constexpr const char* kInfoFile = "TRVserver.info";
  // Bytes read from the client per chunk of a file: large pieces keep the system
  // calls of a big upload few (16 KiB pieces halved the throughput over loopback).
  static constexpr int32_t kChunkSize = 128 * 1024;

  // Creates the directory and an empty info file of a new session, or reads the
  // info file of an existing one. `owner` must outlive the session; `store` is kept
  // alive by it. Throws "internal error: Cannot create infofile." or
  // "internal error: Cannot read sessionInfo.".
  Session(std::shared_ptr<Store> store, Requester* owner, const std::string& id, const std::string& dir);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Finishes an audio track and an open file, writes the info file, frees the slot
  // and, when sessions are not kept, deletes the directory.
  ~Session();

  // ---- Files of the current data track; `name` is relative to the track.
  // Throws "cannot open file", "file name contains link", "file name contains /../",
  // "file name contains control character".
  void putFileStart(const char* name);
  // Throws "no open file".
  void putFileContinue(const char* data, int32_t length);
  // Reads exactly `length` bytes of `input` (fewer only when it ends); throws
  // "no open file" after skipping them. A file whose bytes do not all arrive or
  // cannot all be stored is removed and no longer counted (here and in
  // putFileContinue), so that no truncated file is ever burned.
  void putFileData(FILE* input, int32_t length);
  // With mode >= 0 the file gets those permission bits and the time as its access
  // and modification time.
  void putFileEnd(int32_t mode, int64_t time);
  void putFile(const char* name, FILE* input, int32_t length, int32_t mode, int64_t time);
  void mkdir(const char* name, int64_t time);
  void remove(const char* name);
  // Makes `name` a symbolic link to a file or directory of the server.
  void linkFile(const char* serverPath, const char* name);

  // ---- Tracks.
  // Starts a track of `type` ("dir", "image"/"iso", "wav", "mp3", "ogg"; case is
  // ignored), numbered one above the highest track of the directory. An audio type
  // gets a converter: `converter` when given, else a new one for the type unless
  // `withConverter` is false. An audio or image track's file is created here, new,
  // unless `withConverter` is false (the caller makes the track a link). Returns the
  // track number; throws "cannot store track" when the file cannot be created.
  int32_t newTrack(const char* type, std::unique_ptr<AudioToWAV> converter = nullptr, bool withConverter = true);
  // Appends `length` bytes of `input` to the current track, through the converter
  // of an audio track. Throws "cannot store track" after skipping them.
  void putTrackData(FILE* input, int32_t length);
  // Drains the converter, writes the WAV header and ends the converter.
  void closeAudioTrack();
  // Makes a track of a server file: a link when it can go on the disc as it is,
  // else a converted copy. Throws "Cannot open track <path> on the server".
  void linkTrack(const char* serverPath, const char* type);
  // The tracks in number order: the path of the first or next one, owned by the
  // session and valid until the next call; null after the last.
  const char* firstTrack();
  const char* nextTrack();

  // ---- The two ways bytes reach a session file; both keep the session within its
  // limit ("session to big") and account them with the store.
  void copy(const char* data, int fd, int32_t length);
  // Reads `length` bytes of `input`; on failure the rest is skipped so that the next
  // protocol line is read in step.
  void copy2(FILE* input, int fd, int32_t length);

  // ---- Info file.
  // Replaces the info file through a temporary file in the session directory, so
  // that it is never seen empty or half-written; `open` marks it as in use.
  void writeInfo(bool open);
  // The counters of the info file; when the file is marked open, missing, empty or
  // damaged, the count of the directory's tracks, files and kilobytes (recount). Throws
  // "internal error: Cannot read sessionInfo." when the file cannot be opened for
  // another reason.
  static SessionCounts readInfo(const std::string& dir);
  // What the session directory holds: the highest track number, the regular files
  // of its data tracks and the kilobytes of those and of its audio and image track
  // files (links count for nothing).
  static SessionCounts recount(const std::string& dir);

  const std::string& id() const { return id_; }
  const std::string& dir() const { return dir_; }
  int32_t files() const { return files_; }
  int32_t tracks() const { return tracks_; }
  int32_t sizeInKBytes() const { return sizeInKBytes_; }
  int32_t ownerNumber() const { return ownerNumber_; }
  Requester* owner() const { return owner_; }
  // The current track's path, empty when there is none.
  const std::string& currentTrack() const { return currentTrack_; }

 private:
  // Where a name of the data track lies: its parent directory, opened without
  // following links (made when missing with `createParents`), and its last
  // component, empty for the track itself. Throws "file name contains link" when a
  // link is met on the way or the name itself is one.
  struct Place {
    Fd parent;
    std::string leaf;
  };
  Place placeInTrack(const char* name, bool createParents);
  // The current data track's directory; a new data track when there is none.
  Fd dataTrack();
  // The highest number of a track entry in the session directory, 0 when none.
  int32_t highestTrackNumber() const;
  std::string trackLeaf() const;
  std::string pathInTrack(const char* name) const;
  void closeOpenFile(int32_t mode, int64_t time);
  // Removes the open file and takes back what it was counted for.
  void discardOpenFile();
  void dropConverterOutput();
  std::unique_ptr<AudioToWAV> makeConverter(const char* type) const;

  std::shared_ptr<Store> store_;
  Requester* owner_;
  int32_t ownerNumber_;
  std::string id_;
  std::string dir_;
  bool anonymous_;  // an anonymous client's: its uploads push out no account's session
  BeneathDir dirHandle_;  // dir_, opened once; every file operation starts here
  Fd openFile_;
  Fd openParent_;          // the directory of openFile_
  std::string openLeaf_;   // its name there
  int32_t openFileKB_ = 0;  // kilobytes counted for openFile_
  std::string currentFile_;
  std::string currentTrack_;
  int32_t trackNo_ = 0;
  int32_t files_ = 0;
  int32_t tracks_ = 0;
  int32_t sizeInKBytes_ = 0;
  int32_t links_ = 0;
  std::unique_ptr<AudioToWAV> converter_;
  std::unique_ptr<char[]> chunk_;  // kChunkSize bytes once the first file arrives
};
