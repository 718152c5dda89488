// IsoSession: a sparse view of one session for libiso9660, and its directory listings.
#include "verify/IsoSession.h"

#include <cdio/bytesex.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "lang/Exception.h"

namespace {

const int64_t kBlock = DiscReader::kBlockSize;
// A session's descriptor set is a handful of blocks; a longer run is no descriptor set.
const int64_t kMaxDescriptors = 64;
// Far more than the directory of 100 000 files takes; a damaged record claiming
// more must not make the view (and the library) allocate gigabytes.
const int64_t kMaxDirectoryBytes = 256 << 20;

bool isDescriptor(const char* block) { return std::memcmp(block + 1, ISO_STANDARD_ID, 5) == 0; }

// True when every directory record of `block` lies whole inside it, its name inside
// the record. libiso9660 trusts these lengths and reads past its buffer when a
// damaged record claims more than the block holds.
bool recordsFit(const char* block) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(block);
  const int64_t kNameAt = offsetof(iso9660_dir_t, filename) + 1;
  for (int64_t at = 0; at < kBlock;) {
    int64_t length = bytes[at];
    if (length == 0) return true;  // the rest of the block is padding
    if (length < kNameAt + 1 || at + length > kBlock) return false;
    if (kNameAt + bytes[at + kNameAt - 1] > length) return false;
    at += length;
  }
  return true;
}

void readPrimary(DiscReader& disc, int64_t start, iso9660_pvd_t* pvd) {
  static_assert(sizeof(iso9660_pvd_t) == kBlock);
  char* block = reinterpret_cast<char*>(pvd);
  if (start < 0 || disc.read(start + 16, 1, block) != 1)
    throw new Exception("cannot read block %lld of %s", static_cast<long long>(start + 16), disc.name().c_str());
  if (iso9660_get_pvd_type(pvd) != ISO_VD_PRIMARY || !isDescriptor(block))
    throw new Exception("no ISO 9660 volume in the session at block %lld of %s", static_cast<long long>(start),
                        disc.name().c_str());
}

IsoSession::Entry rootOf(const iso9660_dir_t& record) {
  IsoSession::Entry root;
  root.name = "/";
  root.directory = true;
  root.lsn = from_733(record.extent);
  root.size = from_733(record.size);
  return root;
}

}  // namespace

std::string IsoSession::preparer(DiscReader& disc, int64_t start) {
  iso9660_pvd_t pvd;
  readPrimary(disc, start, &pvd);
  std::unique_ptr<char, void (*)(void*)> text(iso9660_get_preparer_id(&pvd), std::free);
  return text ? text.get() : "";
}

int64_t IsoSession::volumeBlocks(DiscReader& disc, int64_t start) {
  iso9660_pvd_t pvd;
  try {
    readPrimary(disc, start, &pvd);
  } catch (Exception* e) {
    // No volume is an answer here: -1.
    std::unique_ptr<Exception> owned(e);
    return -1;
  }
  return iso9660_get_pvd_space_size(&pvd);
}

IsoSession::IsoSession(DiscReader& disc, int64_t start) : disc_(disc) {
  iso9660_pvd_t pvd;
  readPrimary(disc, start, &pvd);
  view_.reset(::memfd_create("TRVverify-session", MFD_CLOEXEC));
  if (!view_.valid()) throw new Exception("cannot make a view of the session (%s)", std::strerror(errno));
  viewPath_ = "/proc/self/fd/" + std::to_string(view_.get());

  // The descriptor set up to its terminator goes to block 16, where the library
  // looks; the roots of its trees are copied where the descriptors point.
  std::vector<Entry> roots;
  Entry jolietRoot;
  char block[kBlock];
  int64_t n = 0;
  for (; n < kMaxDescriptors; ++n) {
    if (disc.read(start + 16 + n, 1, block) != 1 || !isDescriptor(block)) break;
    if (::pwrite(view_.get(), block, kBlock, (16 + n) * kBlock) != kBlock)
      throw new Exception("cannot write the view of the session (%s)", std::strerror(errno));
    uint8_t type = static_cast<uint8_t>(block[0]);
    if (type == ISO_VD_END) break;
    if (type == ISO_VD_PRIMARY || type == ISO_VD_SUPPLEMENTARY) {
      iso9660_dir_t record;
      std::memcpy(&record, block + offsetof(iso9660_pvd_t, root_directory_record), sizeof record);
      roots.push_back(rootOf(record));
      const char* escape = block + offsetof(iso9660_svd_t, escape_sequences);
      if (type == ISO_VD_SUPPLEMENTARY && escape[0] == '%' && escape[1] == '/') jolietRoot = roots.back();
    }
  }
  if (n == kMaxDescriptors || static_cast<uint8_t>(block[0]) != ISO_VD_END) {
    // Without a terminator the library would read on through the view's holes.
    std::memset(block, 0, sizeof block);
    block[0] = static_cast<char>(ISO_VD_END);
    std::memcpy(block + 1, ISO_STANDARD_ID, 5);
    block[6] = 1;
    if (::pwrite(view_.get(), block, kBlock, (16 + std::min(n, kMaxDescriptors - 1)) * kBlock) != kBlock)
      throw new Exception("cannot write the view of the session (%s)", std::strerror(errno));
  }
  for (const Entry& r : roots) copyBlocks(r.lsn, (r.size + kBlock - 1) / kBlock);

  openLibrary(ISO_EXTENSION_ROCK_RIDGE);
  root_ = rootOf(pvd.root_directory_record);
  bool rockRidge = false;
  CdioList_t* top = iso9660_ifs_readdir(iso_, "/");
  if (top != nullptr) {
    CdioListNode_t* node;
    _CDIO_LIST_FOREACH(node, top) {
      auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
      if (stat->rr.b3_rock == yep) rockRidge = true;
    }
    iso9660_filelist_free(top);
  }
  if (rockRidge) {
    names_ = Names::kRockRidge;
    return;
  }
  openLibrary(ISO_EXTENSION_JOLIET);
  if (iso9660_ifs_get_joliet_level(iso_) > 0) {
    names_ = Names::kJoliet;
    root_ = jolietRoot;
    return;
  }
  openLibrary(ISO_EXTENSION_NONE);
  names_ = Names::kIso9660;
}

IsoSession::~IsoSession() {
  if (iso_ != nullptr) iso9660_close(iso_);
}

void IsoSession::openLibrary(iso_extension_mask_t mask) {
  if (iso_ != nullptr) iso9660_close(iso_);
  mask_ = mask;
  iso_ = iso9660_open_ext(viewPath_.c_str(), mask);
  if (iso_ == nullptr) throw new Exception("libiso9660 cannot read the session of %s", disc_.name().c_str());
}

void IsoSession::copyBlocks(int64_t lba, int64_t count) {
  if (count <= 0) return;
  if (count * kBlock > kMaxDirectoryBytes)
    throw new Exception("a directory at block %lld claims %lld bytes", static_cast<long long>(lba),
                        static_cast<long long>(count * kBlock));
  const int64_t kPiece = 256;
  std::vector<char> buf(static_cast<size_t>(std::min(count, kPiece) * kBlock));
  for (int64_t done = 0; done < count;) {
    int64_t n = std::min(count - done, kPiece);
    int64_t got = disc_.read(lba + done, n, buf.data());
    if (got != n) throw new Exception("unreadable block %lld", static_cast<long long>(lba + done + got));
    for (int64_t i = 0; i < n; ++i) {
      if (!recordsFit(buf.data() + i * kBlock))
        throw new Exception("a damaged directory record in block %lld", static_cast<long long>(lba + done + i));
    }
    if (::pwrite(view_.get(), buf.data(), static_cast<size_t>(n * kBlock), (lba + done) * kBlock) != n * kBlock)
      throw new Exception("cannot write the view of the session (%s)", std::strerror(errno));
    done += n;
  }
}

std::vector<IsoSession::Entry> IsoSession::list(const std::string& path, const Entry& dir) {
  copyBlocks(dir.lsn, (dir.size + kBlock - 1) / kBlock);
  // The library reads the view through a buffered stream, which may hold the holes
  // read before these blocks were copied; a fresh open sees them.
  openLibrary(mask_);
  std::vector<Entry> result;
  CdioList_t* entries = iso9660_ifs_readdir(iso_, path.c_str());
  if (entries == nullptr) throw new Exception("the directory at block %lld cannot be read", static_cast<long long>(dir.lsn));
  CdioListNode_t* node;
  _CDIO_LIST_FOREACH(node, entries) {
    auto* stat = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
    std::string name = stat->filename;
    if (name == "." || name == "..") continue;
    Entry e;
    e.name = name;
    e.directory = stat->type == iso9660_stat_s::_STAT_DIR;
    e.lsn = stat->lsn;
    e.size = stat->size;
    result.push_back(std::move(e));
  }
  iso9660_filelist_free(entries);
  return result;
}
