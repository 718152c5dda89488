// Comparison: the tree, image and track comparisons.
#include "verify/Comparison.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "lang/Exception.h"
#include "verify/DiscNames.h"

namespace {

// Compares what is on a disc with a directory, an image file or another disc, and hands each
// mismatch to the Report. A tree is compared in two passes: the walk matches names and queues the
// files whose sizes agree, then the queued files are read in the order they lie on the disc.
// Queued files and whole images both end in the same chunked byte comparison. The two chunk
// buffers are shared by all of this, the name matching included, so one object can run only one
// comparison at a time.
const int64_t kBlock = DiscReader::kBlockSize;
// Must stay a whole multiple of kBlock: compareBytes gets the disc block of each chunk from offset
// / kBlock, which is exact only while chunks begin on block boundaries.
const size_t kChunk = 4 << 20;
// Rock Ridge names come back cut only when they fill the record, far beyond this.
const size_t kCutNames = 100;

std::vector<std::string> sortedNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  // Exceptions are thrown as pointers, so the catcher owns them; the callers here wrap them in a
  // unique_ptr.
  if (dir == nullptr) throw new Exception("cannot read the directory (%s)", std::strerror(errno));
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir gives names in no set order; sorting makes the walk, its reports and the choice among
  // alike names repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads up to `n` bytes, short only at the end of the file; -1 on an error.
ssize_t readFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    // A signal that arrives before any byte was read is no error, so the same read is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Index of the first byte that differs, or -1 when the ranges are equal. The callers run memcmp
// first and come here only after it found a difference, so they add the result to an offset
// without testing for -1.
int64_t firstDifference(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace

Comparison::Comparison(DiscReader& disc, Report& report)
    : disc_(disc), report_(report), refBuf_(kChunk), discBuf_(kChunk) {
  // The reader calls back into this object while it works, which lets the report be polled during
  // long reads. The hook captures `this`, so it must not outlive the object.
  disc_.setInterrupt([this] { report_.poll(); });
}

// The reader is only borrowed and may live on, so the hook that points here is taken out.
Comparison::~Comparison() { disc_.setInterrupt(nullptr); }

// Adds up the sizes of the regular files below a directory, following links as the comparison
// does. The caller must have put the starting directory into ancestors_ already, or a link back to
// it would be entered once more.
int64_t Comparison::referenceBytes(const std::string& directory) {
  int64_t total = 0;
  std::vector<std::string> names;
  try {
    names = sortedNames(directory);
  } catch (Exception* e) {
    // Only the progress figure needs the total; the comparison reports the directory.
    std::unique_ptr<Exception> owned(e);
    return 0;
  }
  for (const std::string& name : names) {
    std::string path = directory + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) total += st.st_size;
    // ancestors_ holds only the directories on the current path, known by device and inode. A link
    // to a parent is therefore skipped and cannot loop, while a directory reached by two separate
    // paths is counted twice, just as it is compared twice.
    if (S_ISDIR(st.st_mode) && ancestors_.insert({st.st_dev, st.st_ino}).second) {
      total += referenceBytes(path);
      ancestors_.erase({st.st_dev, st.st_ino});
    }
  }
  return total;
}

void Comparison::compareTree(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw new Exception("cannot read %s (%s)", directory.c_str(), std::strerror(errno));
  // Seeds the loop guard for both walks; referenceBytes removes whatever it adds, so
  // compareDirectory starts from the root alone again.
  ancestors_ = {{st.st_dev, st.st_ino}};
  report_.setTotal(referenceBytes(directory));
  int64_t start = disc_.lastSessionStart();
  IsoSession session(disc_, start);
  files_.clear();
  relocatedRead_ = false;
  relocated_.clear();
  // Holds pointers into relocated_, so the two must be emptied together.
  relocatedTaken_.clear();
  compareDirectory(session, directory, "", "/", session.root());
  // Reading by rising block number spares the drive from seeking back and forth. The sort is
  // stable, so files that share a start block stay in the order of the walk.
  std::stable_sort(files_.begin(), files_.end(),
                   [](const FileToCompare& a, const FileToCompare& b) { return a.lsn < b.lsn; });
  for (const FileToCompare& file : files_) compareFile(file);
}

// Matches one directory with its counterpart on the disc and recurses. Names, kinds and sizes are
// judged here; contents are only queued in files_. If either side cannot be listed, that is one
// difference for the whole directory and nothing below it is visited.
void Comparison::compareDirectory(IsoSession& session, const std::string& refPath, const std::string& relPath,
                                  const std::string& discPath, const IsoSession::Entry& dir) {
  std::string where = relPath.empty() ? "/" : relPath + "/";
  std::vector<IsoSession::Entry> entries;
  std::vector<std::string> names;
  try {
    entries = session.list(discPath, dir);
    names = sortedNames(refPath);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    // After a cancel the exception must end the run instead of becoming a difference; release()
    // passes ownership on to the next catcher.
    if (report_.cancelled()) throw owned.release();
    report_.difference(where, "%s", owned->text());
    return;
  }
  // What mkisofs takes from this directory: it follows links and leaves out what
  // it cannot reach, as this does.
  std::vector<Listed> items;
  for (const std::string& name : names) {
    Listed item{name, {}, ""};
    if (::stat((refPath + "/" + name).c_str(), &item.st) != 0) continue;
    bool directory = S_ISDIR(item.st.st_mode);
    if (!directory && !S_ISREG(item.st.st_mode)) continue;
    if (directory && ancestors_.count({item.st.st_dev, item.st.st_ino}) != 0) continue;
    if (session.names() == IsoSession::Names::kIso9660) item.isoName = DiscNames::isoName(name, directory);
    items.push_back(item);
  }
  // Built from the complete item list, because the numbering of alike names depends on how many
  // items share a name.
  DiscDirectory here(entries, items);

  for (const Listed& item : items) {
    const std::string& name = item.name;
    const struct stat& st = item.st;
    std::string path = refPath + "/" + name;
    std::string rel = relPath.empty() ? name : relPath + "/" + name;
    bool directory = S_ISDIR(st.st_mode);
    const IsoSession::Entry* found = find(session, here, item, path);
    std::string foundPath = found != nullptr ? discPath + found->name + "/" : "";
    if (found != nullptr && directory && !found->directory && found->size == 0 &&
        session.names() == IsoSession::Names::kRockRidge) {
      // In a Rock Ridge tree, a directory that shows up as an empty file may be the placeholder of
      // one that was moved elsewhere. The moved entry then replaces it, and foundPath changes with
      // it so that the recursion lists the right place. If none is found, the placeholder stays
      // and is reported as a file below.
      if (const IsoSession::Entry* moved = relocated(session, found->name, &foundPath)) found = moved;
    }
    if (found == nullptr) {
      report_.difference(directory ? rel + "/" : rel, "missing on the disc");
      // The total already includes this file, so its bytes are counted although they are never
      // read.
      if (!directory) report_.checked(st.st_size);
      continue;
    }
    if (directory != found->directory) {
      report_.difference(rel, directory ? "a directory here, a file on the disc" : "a file here, a directory on the disc");
      if (!directory) report_.checked(st.st_size);
      continue;
    }
    if (directory) {
      ancestors_.insert({st.st_dev, st.st_ino});
      compareDirectory(session, path, rel, foundPath, *found);
      ancestors_.erase({st.st_dev, st.st_ino});
      continue;
    }
    if (found->size != st.st_size) {
      report_.difference(rel, "%lld bytes on the disc, %lld here", static_cast<long long>(found->size),
                         static_cast<long long>(st.st_size));
      report_.checked(st.st_size);
      continue;
    }
    // Only files of equal size get here, so compareBytes can use one size for both sides.
    files_.push_back({path, rel, found->lsn, static_cast<int64_t>(st.st_size)});
  }
}

Comparison::DiscDirectory::DiscDirectory(const std::vector<IsoSession::Entry>& listing, const std::vector<Listed>& items)
    : entries(listing) {
  // The map points into entries, which must not change while it is in use. emplace keeps the first
  // entry when a name occurs twice.
  for (const IsoSession::Entry& e : entries) byName.emplace(e.name, &e);
  for (const Listed& item : items)
    if (!item.isoName.empty()) ++alike[item.isoName];
}

// Finds the disc entry for a local item in three ways: a choice among numbered names, a direct
// lookup of the candidate names, and last a match on a cut Rock Ridge name. Returns null if
// nothing fits.
const IsoSession::Entry* Comparison::find(IsoSession& session, DiscDirectory& dir, const Listed& item,
                                          const std::string& path) {
  // Plain ISO 9660 names that came out alike are numbered by mkisofs.
  if (!item.isoName.empty() && dir.alike[item.isoName] > 1) {
    std::vector<const IsoSession::Entry*> choices;
    // If three items share a plain name, alike is 3 and names for three are tried. Entries given
    // to an earlier item are left out, so two items cannot claim the same one.
    for (const std::string& candidate : DiscNames::alikeNames(item.isoName, dir.alike[item.isoName])) {
      auto it = dir.byName.find(candidate);
      if (it != dir.byName.end() && dir.taken.count(it->second) == 0) choices.push_back(it->second);
    }
    const IsoSession::Entry* found = pickAlike(path, item.st, choices);
    if (found != nullptr) dir.taken.insert(found);
    return found;
  }
  std::vector<std::string> candidates = item.isoName.empty()
                                            ? DiscNames::candidates(item.name, S_ISDIR(item.st.st_mode), session.names())
                                            : std::vector<std::string>{item.isoName};
  for (const std::string& candidate : candidates) {
    auto it = dir.byName.find(candidate);
    if (it != dir.byName.end()) return it->second;
  }
  // libiso9660 does not read the continuation areas where mkisofs puts the rest
  // of a long Rock Ridge name: the disc's name is then a long beginning of it.
  if (session.names() != IsoSession::Names::kRockRidge || item.name.size() <= kCutNames) return nullptr;
  // For a local name of 150 characters, a disc name of 120 qualifies if it equals the first 120;
  // one of 99 is too short to count as cut. Several names may share that beginning, so pickAlike
  // decides.
  std::vector<const IsoSession::Entry*> choices;
  for (const IsoSession::Entry& e : dir.entries)
    if (e.name.size() >= kCutNames && e.name.size() < item.name.size() &&
        item.name.compare(0, e.name.size(), e.name) == 0 && dir.taken.count(&e) == 0)
      choices.push_back(&e);
  const IsoSession::Entry* found = pickAlike(path, item.st, choices);
  if (found != nullptr) dir.taken.insert(found);
  return found;
}

// Looks for a moved directory by name and sets *discPath only on success. The result points into
// relocated_ and holds until the next compareTree.
const IsoSession::Entry* Comparison::relocated(IsoSession& session, const std::string& name, std::string* discPath) {
  if (!relocatedRead_) {
    // Set before the attempt, so a listing that fails is not tried again for each placeholder;
    // relocated_ then stays empty and the lookups give null.
    relocatedRead_ = true;
    try {
      for (const IsoSession::Entry& e : session.list("/", session.root()))
        if (e.directory && (e.name == "rr_moved" || e.name == ".rr_moved")) {
          relocatedPath_ = "/" + e.name + "/";
          relocated_ = session.list(relocatedPath_, e);
          break;
        }
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      if (report_.cancelled()) throw owned.release();
    }
  }
  // Directories of one name moved from several places all keep that name: the
  // first not taken yet is used, and a wrong guess shows as differences.
  for (const IsoSession::Entry& e : relocated_)
    if (e.directory && e.name == name && relocatedTaken_.insert(&e).second) {
      *discPath = relocatedPath_ + e.name + "/";
      return &e;
    }
  return nullptr;
}

const IsoSession::Entry* Comparison::pickAlike(const std::string& path, const struct stat& st,
                                               const std::vector<const IsoSession::Entry*>& choices) {
  // The same kind and size first, and of those the one that begins with the same
  // bytes; failing that, any, so that the difference is reported against it.
  bool directory = S_ISDIR(st.st_mode);
  std::vector<const IsoSession::Entry*> sameSize;
  for (const IsoSession::Entry* e : choices)
    if (e->directory == directory && (directory || e->size == st.st_size)) sameSize.push_back(e);
  // With one entry left there is nothing to decide, so the disc is not read. The chunk buffers are
  // free for this because file contents are compared only after the walk.
  if (sameSize.size() > 1 && !directory) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A file shorter than a block is compared by its own length: for 100 bytes a whole block is
    // read from the disc, but only 100 bytes of it count.
    size_t n = static_cast<size_t>(std::min<int64_t>(st.st_size, kBlock));
    if (fd.valid() && readFull(fd.get(), refBuf_.data(), n) == static_cast<ssize_t>(n))
      for (const IsoSession::Entry* e : sameSize)
        if (disc_.read(e->lsn, 1, discBuf_.data()) == 1 && std::memcmp(refBuf_.data(), discBuf_.data(), n) == 0) return e;
  }
  if (!sameSize.empty()) return sameSize.front();
  return choices.empty() ? nullptr : choices.front();
}

void Comparison::compareFile(const FileToCompare& file) {
  // Opened without waiting, so that a file swapped for a fifo cannot stall the run.
  Fd fd(::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // The walk looked at the path some time ago, so the kind is checked again on the open
  // descriptor, which is the very file that will be read.
  struct stat opened;
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    report_.difference(file.rel, "cannot read it here (%s)", fd.valid() ? "not a file" : std::strerror(errno));
    report_.checked(file.size);
    return;
  }
  compareBytes(fd.get(), file.size, file.lsn, file.rel);
}

// Compares `size` bytes of fd with the disc from block lsn on, and stops at the first problem.
// offset moves on only together with checked(), so size - offset is what remains to be counted at
// each early return.
void Comparison::compareBytes(int fd, int64_t size, int64_t lsn, const std::string& what) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  int64_t offset = 0;
  while (offset < size) {
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), size - offset));
    ssize_t got = readFull(fd, refBuf_.data(), n);
    if (got < 0 || static_cast<size_t>(got) != n) {
      // A short read means the file ended early: with offset 4194304 and 1000 bytes got, it is
      // reported as shrunk to 4195304 bytes.
      report_.difference(what, got < 0 ? "cannot read it here at offset %lld" : "it shrank here to %lld bytes",
                         static_cast<long long>(got < 0 ? offset : offset + got));
      report_.checked(size - offset);
      return;
    }
    // Rounded up, since the last block may be partly filled. With 2048-byte blocks, 5000 bytes
    // need 3 blocks; comparable is then 5000, so the padding after the file is ignored.
    int64_t blocks = (static_cast<int64_t>(n) + kBlock - 1) / kBlock;
    int64_t readable = disc_.read(lsn + offset / kBlock, blocks, discBuf_.data());
    size_t comparable = std::min(n, static_cast<size_t>(readable * kBlock));
    // What could be read is compared before the unreadable block is reported, so an earlier
    // difference in the same chunk is the one that gets named.
    if (std::memcmp(refBuf_.data(), discBuf_.data(), comparable) != 0) {
      int64_t at = offset + firstDifference(refBuf_.data(), discBuf_.data(), comparable);
      report_.difference(what, "content differs at offset %lld", static_cast<long long>(at));
      report_.checked(size - offset);
      return;
    }
    if (readable < blocks) {
      report_.difference(what, "unreadable block %lld at offset %lld",
                         static_cast<long long>(lsn + offset / kBlock + readable),
                         static_cast<long long>(offset + readable * kBlock));
      report_.checked(size - offset);
      return;
    }
    offset += static_cast<int64_t>(n);
    report_.checked(static_cast<int64_t>(n));
  }
}

void Comparison::compareImage(const std::string& image) {
  Fd fd(::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
    throw new Exception("cannot open %s (%s)", image.c_str(), std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw new Exception("%s is neither a directory, an image nor a drive", image.c_str());
  report_.setTotal(st.st_size);
  // The image is laid against the start of the last session, not against block 0.
  compareBytes(fd.get(), st.st_size, disc_.lastSessionStart(), image);
}

void Comparison::compareTrack(DiscReader& master) {
  master.setInterrupt([this] { report_.poll(); });
  // Clears the hook on every way out, exceptions included, because the master is the caller's and
  // the hook captures `this`.
  struct Unhook {
    DiscReader& disc;
    ~Unhook() { disc.setInterrupt(nullptr); }
  } unhook{master};
  // The size recorded in the volume is preferred; the track length serves when no volume size is
  // found. The master alone sets the length, and both discs are read from block 0.
  int64_t blocks = IsoSession::volumeBlocks(master, 0);
  if (blocks <= 0) blocks = master.firstTrackBlocks();
  if (blocks <= 0) throw new Exception("%s has no data track to compare", master.name().c_str());
  report_.setTotal(blocks * kBlock);
  const int64_t chunkBlocks = static_cast<int64_t>(kChunk) / kBlock;
  for (int64_t lba = 0; lba < blocks;) {
    int64_t n = std::min(chunkBlocks, blocks - lba);
    int64_t fromMaster = master.read(lba, n, refBuf_.data());
    int64_t fromCopy = disc_.read(lba, n, discBuf_.data());
    // Only blocks that both discs delivered can be compared.
    int64_t both = std::min(fromMaster, fromCopy);
    if (std::memcmp(refBuf_.data(), discBuf_.data(), static_cast<size_t>(both * kBlock)) != 0) {
      // With 2048-byte blocks, lba 2048 and a first difference at byte 5000 of the chunk, the
      // offset is 4199304 and the block 2050.
      int64_t at = lba * kBlock + firstDifference(refBuf_.data(), discBuf_.data(), static_cast<size_t>(both * kBlock));
      report_.difference(disc_.name(), "content differs from %s at offset %lld (block %lld)", master.name().c_str(),
                         static_cast<long long>(at), static_cast<long long>(at / kBlock));
      report_.checked((blocks - lba) * kBlock);
      return;
    }
    if (both < n) {
      // The disc that stopped first is named: if the master gave 5 blocks and the copy 8, the
      // master failed at lba + 5. If both stopped at the same block, the master is named.
      DiscReader& failed = fromMaster == both ? master : disc_;
      report_.difference(failed.name(), "unreadable block %lld", static_cast<long long>(lba + both));
      report_.checked((blocks - lba) * kBlock);
      return;
    }
    lba += n;
    report_.checked(n * kBlock);
  }
}
