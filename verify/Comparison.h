// Comparison: what a verify run compares with the disc, and how it reads both.
//
// Every difference becomes one line of the Report; a comparison goes on after a
// difference, so that one run lists them all. Reads are large and sequential.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "verify/DiscReader.h"
#include "verify/IsoSession.h"
#include "verify/Report.h"

class Comparison {
 public:
  // `disc` is the written disc; both outlive the comparison.
  Comparison(DiscReader& disc, Report& report);
  ~Comparison();
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Every file and directory below `directory` is in the disc's last session with
  // the same bytes; files the disc has beyond them are no difference.
  void compareTree(const std::string& directory);
  // The disc's bytes from its last session's start are the bytes of `image`.
  void compareImage(const std::string& image);
  // The disc's first data track holds the bytes of the first data track of `master`.
  void compareTrack(DiscReader& master);

 private:
  // A file of the reference whose bytes are still to be compared with its extent.
  struct FileToCompare {
    std::string path;
    std::string rel;
    int64_t lsn;
    int64_t size;
  };

  // An entry of a reference directory that mkisofs puts on the disc.
  struct Listed {
    std::string name;
    struct stat st;
    std::string isoName;  // its plain ISO 9660 name, when the disc has no other
  };
  // A directory of the disc while its reference directory is matched against it.
  struct DiscDirectory {
    DiscDirectory(const std::vector<IsoSession::Entry>& listing, const std::vector<Listed>& items);
    const std::vector<IsoSession::Entry>& entries;
    std::map<std::string, const IsoSession::Entry*> byName;
    std::map<std::string, size_t> alike;  // how many reference entries share a plain name
    std::set<const IsoSession::Entry*> taken;
  };

  // Finds every entry of the reference directory on the disc; reports what is
  // missing or of another size at once and leaves the contents for later.
  void compareDirectory(IsoSession& session, const std::string& refPath, const std::string& relPath,
                        const std::string& discPath, const IsoSession::Entry& dir);
  void compareFile(const FileToCompare& file);
  // The entry of `dir` that holds `item` (at `path` in the reference), or null.
  const IsoSession::Entry* find(IsoSession& session, DiscDirectory& dir, const Listed& item, const std::string& path);
  // Which of the disc's `choices` holds the reference file (or directory) `path`
  // whose plain ISO 9660 name came out like another's.
  const IsoSession::Entry* pickAlike(const std::string& path, const struct stat& st,
                                     const std::vector<const IsoSession::Entry*>& choices);
  // Compares the open file `fd` of `size` bytes with the disc's bytes from block
  // `lsn`; `what` names it in difference lines.
  void compareBytes(int fd, int64_t size, int64_t lsn, const std::string& what);
  int64_t referenceBytes(const std::string& directory);

  DiscReader& disc_;
  Report& report_;
  std::vector<char> refBuf_;
  std::vector<char> discBuf_;
  // The directories on the way down (device, inode), so that a link loop of the
  // reference ends as mkisofs ends it.
  std::set<std::pair<dev_t, ino_t>> ancestors_;
  // Rock Ridge moves directories nested deeper than eight levels to "rr_moved" and
  // leaves an empty file with their name in their place; the one moved for `name`.
  const IsoSession::Entry* relocated(IsoSession& session, const std::string& name, std::string* discPath);

  // The listing of "rr_moved", read when first needed, and the entries taken from it.
  bool relocatedRead_ = false;
  std::string relocatedPath_;
  std::vector<IsoSession::Entry> relocated_;
  std::set<const IsoSession::Entry*> relocatedTaken_;
  // Compared in the order of the disc, so that a drive reads on instead of seeking.
  std::vector<FileToCompare> files_;
};
