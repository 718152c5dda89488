// IsoSession: the volume and file tree of one session of a disc, as libiso9660
// reads them.
//
// libiso9660 always takes a volume's descriptors from block 16, where a disc holds
// its first session's. So the library reads a sparse view of the disc instead (an
// anonymous memory file): the session's descriptors at block 16 and, copied in as
// the walk reaches them, the session's directory blocks where the disc has them.
// File contents are not copied; they are read from the disc by their extents.
#pragma once

#include <cdio/iso9660.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lang/Fd.h"
#include "verify/DiscReader.h"

class IsoSession {
 public:
  // Which of a disc's names a file is found under: Rock Ridge when the session has
  // it, else Joliet, else ISO 9660.
  enum class Names { kRockRidge, kJoliet, kIso9660 };

  struct Entry {
    std::string name;
    bool directory = false;
    int64_t lsn = 0;
    int64_t size = 0;
  };

  // The preparer text of the primary volume descriptor of the session starting at
  // `start`. Throws an Exception when the disc has no such descriptor there.
  static std::string preparer(DiscReader& disc, int64_t start);
  // The volume size in blocks that the primary volume descriptor of the session at
  // `start` records; -1 when there is none.
  static int64_t volumeBlocks(DiscReader& disc, int64_t start);

  // Opens the session starting at block `start` of `disc`, which must outlive it.
  // Throws an Exception when it holds no readable ISO 9660 volume.
  IsoSession(DiscReader& disc, int64_t start);
  ~IsoSession();
  IsoSession(const IsoSession&) = delete;
  IsoSession& operator=(const IsoSession&) = delete;

  Names names() const { return names_; }
  // The root directory.
  const Entry& root() const { return root_; }
  // The entries of directory `dir` found at `path` ("/" for the root, else
  // "/a/b/" of the names of this session), without "." and "..". Throws an
  // Exception naming the block when the directory cannot be read.
  std::vector<Entry> list(const std::string& path, const Entry& dir);

 private:
  void openLibrary(iso_extension_mask_t mask);
  void copyBlocks(int64_t lba, int64_t count);

  DiscReader& disc_;
  Fd view_;
  std::string viewPath_;
  iso9660_t* iso_ = nullptr;
  iso_extension_mask_t mask_ = ISO_EXTENSION_NONE;
  Names names_ = Names::kIso9660;
  Entry root_;
};
