// UploadPlan: the directories, files and tracks of one upload, found before a byte is sent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class UploadPlan {
 public:
  struct Item {
    enum class Kind { kDirectory, kFile, kTrack };
    Kind kind = Kind::kFile;
    std::string localPath;
    // The path inside the session's data track, bytes as the local name has them;
    // empty for tracks.
    std::string remotePath;
    std::string trackType;  // "iso", "wav", "mp3" or "ogg" for tracks
    uint64_t size = 0;
    mode_t mode = 0;
    int64_t mtime = 0;
  };

  // Everything found below `localDir` goes below `remoteDir` of the data track
  // (empty: its top). Directories come after their contents, so that the
  // modification time they are given is not spoilt by the files written into them.
  // Unreadable entries and files that cannot be uploaded (devices, sockets, links to
  // directories) are reported in `problems`, and the plan should not be used then.
  void addTree(const std::string& localDir, const std::string& remoteDir);
  // One file or directory named on the command line: a directory as `addTree`,
  // a file under its own name below `remoteDir`.
  void addPath(const std::string& localPath, const std::string& remoteDir);
  // A disc image ("iso") or an audio track; the audio type comes from the name's
  // ending (.wav, .mp3, .ogg).
  void addTrack(const std::string& localPath, const std::string& type);

  // Normalises a path inside the data track: no leading, trailing or doubled "/".
  // Throws UsageError for a ".." component, which the server refuses.
  static std::string remoteDirectory(const std::string& path);
  // The track type of an audio file by the ending of its name; empty when unknown.
  static std::string audioType(const std::string& path);

  const std::vector<Item>& items() const { return items_; }
  const std::vector<std::string>& problems() const { return problems_; }
  // Notes that do not stop the upload (such as skipped links to directories).
  const std::vector<std::string>& notes() const { return notes_; }
  uint64_t totalBytes() const;
  int count(Item::Kind kind) const;

 private:
  void addEntry(const std::string& localPath, const std::string& remotePath, bool followLink);
  void walk(const std::string& localDir, const std::string& remoteDir);

  std::vector<Item> items_;
  std::vector<std::string> problems_;
  std::vector<std::string> notes_;
};
