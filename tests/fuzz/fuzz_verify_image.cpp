// libFuzzer harness: TRVverify reading a damaged disc. The input damages one of
// three images that the real mkisofs made of a small tree (Rock Ridge, Joliet,
// plain ISO 9660): its first byte picks the image, every further 4 bytes set one
// byte (3 bytes of offset, 1 of value). The damaged disc is then compared with the
// tree, its header read, and its whole file tree walked.
#include <cdio/logging.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lang/Exception.h"
#include "verify/Comparison.h"
#include "verify/IsoSession.h"
#include "verify/Report.h"

namespace {

// Set once by the initializer and read by makeImage, the comparison and the exit handler; the fuzz
// inputs never change it.
std::string tree;
std::vector<std::string> images;
FILE* devNull = nullptr;

// The image file lies beside the tree, not in it, so that mkisofs does not pack its own output. It
// is read into memory and removed, which lets each call reuse the same name.
std::string makeImage(const std::string& flavour) {
  std::string image = tree + ".iso";
  std::string command = "cd '" + tree + "' && mkisofs -quiet " + flavour +
                        " -follow-links -full-iso9660-filenames -p 'Key: K, TRVserver' -o '" + image + "' . 2>/dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(image);
  return bytes;
}

void ignoreLibraryLog(cdio_log_level_t, const char*) {}

// A damaged directory record can point back at an ancestor. The set of visited sectors ends such a
// loop and the depth limit bounds chains of new ones; a directory that cannot be listed ends only
// its own branch.
void walk(IsoSession& session, const std::string& path, const IsoSession::Entry& dir, std::set<int64_t>* seen,
          int depth) {
  if (depth > 8 || !seen->insert(dir.lsn).second) return;
  std::vector<IsoSession::Entry> entries;
  try {
    entries = session.list(path, dir);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    return;
  }
  for (const IsoSession::Entry& e : entries)
    if (e.directory) walk(session, path + e.name + "/", e, seen, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/trv-fuzz-verify-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  tree = dir;
  std::filesystem::create_directories(tree + "/docs/deeper");
  std::filesystem::create_directories(tree + "/empty");
  std::ofstream(tree + "/README.txt") << "read me\n";
  std::ofstream(tree + "/docs/Odd Name (1).TXT") << "odd";
  std::ofstream(tree + "/docs/deeper/a.b.c") << std::string(5000, 'x');
  // The tree must be complete before this line, since each call packs it as it is now.
  images = {makeImage("-joliet -rational-rock"), makeImage("-joliet"), makeImage("")};
  devNull = std::fopen("/dev/null", "w");
  cdio_log_set_handler(ignoreLibraryLog);
  // Registered after the static string was built, so at exit the handler runs before that string
  // is destroyed.
  std::atexit([] { std::filesystem::remove_all(tree); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A copy, so that the damage of one input does not reach the next.
  std::string disc = images[data[0] % images.size()];
  // One to three bytes left over at the end are ignored: an input of 6 bytes makes one change from
  // bytes 1 to 4.
  for (size_t i = 1; i + 4 <= size; i += 4) {
    // The offset is little-endian, so 01 02 00 means 513; the remainder keeps it inside the image.
    size_t offset = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % disc.size();
    disc[offset] = static_cast<char>(data[i + 3]);
  }
  Fd fd(::memfd_create("fuzz-disc", MFD_CLOEXEC));
  if (!fd.valid() || ::write(fd.get(), disc.data(), disc.size()) != static_cast<ssize_t>(disc.size())) return 0;
  DiscReader reader(std::move(fd), "disc");
  try {
    IsoSession::preparer(reader, 0);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
  }
  Report report(devNull);
  // Each stage has its own try block, so that a disc refused by one stage still reaches the
  // following ones.
  try {
    Comparison(reader, report).compareTree(tree);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
  }
  try {
    IsoSession session(reader, 0);
    std::set<int64_t> seen;
    walk(session, "/", session.root(), &seen, 0);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
  }
  return 0;
}
