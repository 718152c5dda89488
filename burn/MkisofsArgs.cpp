// MkisofsArgs: mkisofs's image arguments and the texts that go into the image header.
#include "burn/MkisofsArgs.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "proc/Process.h"

namespace {

// A result that does not fit the 64-byte buffer makes strftime return 0, so the caller gets an
// empty string, not a cut one.
std::string localTime(time_t when, const char* format) {
  struct tm parts = {};
  localtime_r(&when, &parts);
  char text[64];
  size_t length = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, length);
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Blanks and tabs only separate: "-quiet  -J" gives two words and no empty one between them.
// Quotes have no meaning here, so a configured argument cannot contain a blank.
void addWords(std::vector<std::string>& args, const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of(" \t", i);
    if (end == std::string::npos) end = text.size();
    if (end > i) args.push_back(text.substr(i, end - i));
    i = end + 1;
  }
}

}  // namespace

std::vector<std::string> MkisofsArgs::build(const Input& in) {
  std::vector<std::string> args;
  if (in.printSize) args.emplace_back("-print-size");
  addWords(args, in.configuredArgs);
  // After the configured words: the server knows what it stored the names in.
  if (!in.inputCharset.empty()) {
    args.emplace_back("-input-charset");
    args.push_back(in.inputCharset);
  }
  if (!in.bootImage.empty()) {
    // The word after -eltorito-boot is always taken as its argument, whatever it
    // begins with; the path must stay as it is, because mkisofs looks it up in the
    // image tree literally ("./x" is not found there).
    args.emplace_back("-eltorito-boot");
    args.push_back(in.bootImage);
    // A diskette size such as 1474560 yields "", and then no word is added; an empty argument
    // would reach mkisofs as a word of its own.
    if (const char* emulation = bootEmulation(in.bootImageSize); *emulation != '\0') args.emplace_back(emulation);
  }
  if (in.hfs) args.emplace_back("-hfs");
  if (in.joliet) args.emplace_back("-joliet");
  args.emplace_back("-follow-links");
  args.emplace_back("-full-iso9660-filenames");
  if (in.rockRidge) args.emplace_back("-rational-rock");
  args.emplace_back("-verbose");
  args.emplace_back("-gui");
  // Without "-o" mkisofs writes the image to standard output, which an on-the-fly run depends on.
  // A requested DVD gets no "-o" either, whatever imageOnTheFly says.
  if (!in.imageOnTheFly && !startsWith(in.requestedMedium, "DVD")) {
    args.emplace_back("-o");
    args.push_back(in.imageFile);
  }
  args.emplace_back("-volid");
  args.push_back(volumeId(in.volumeId, in.now, in.hfs));
  args.emplace_back("-p");
  args.push_back(cutUtf8(in.preparer, kMaxText));
  args.emplace_back("-P");
  args.push_back(publisher(in.connectTime, in.user, in.organization));
  // The prefix also matches "CD-RW". An address of 0 or the initial -1 means there is no earlier
  // session to continue, so both options are left out. With a start of 0 and a next address of
  // 11702 the argument is "0,11702".
  if (in.nextWritableAddress > 0 && startsWith(in.mediumType, "CD-R")) {
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%" PRId64 ",%" PRId64, in.sessionStart, in.nextWritableAddress);
    args.emplace_back("-C");
    args.emplace_back(numbers);
    // "-M" merges the previous session's files into the new directory tree. Without it the new
    // session is still placed correctly by "-C", but shows only its own files.
    if (!in.blankTOC && !in.hideContents) {
      args.emplace_back("-M");
      args.push_back(in.previousSession);
    }
  }
  if (!in.defaultFilesDir.empty()) args.push_back(in.defaultFilesDir);
  args.emplace_back(".");
  return args;
}

void MkisofsArgs::addTo(Process& p, const Input& input) {
  // The fixed "%s" keeps a percent sign in a user's text from being read as a format.
  for (const std::string& arg : build(input)) p.addArg("%s", arg.c_str());
}

std::string MkisofsArgs::preparer(const std::string& key) {
  std::string text = kProduct;
  if (!key.empty()) text = "Key: " + key + ", " + text;
  return cutUtf8(text, kMaxText);
}

std::string MkisofsArgs::publisher(time_t connectTime, const std::string& user, const std::string& organization) {
  return cutUtf8(localTime(connectTime, "%Y%m%d %H:%M:%S") + ", User: " + user + ", Org: " + organization, kMaxText);
}

std::string MkisofsArgs::volumeId(const std::string& id, time_t now, bool hfs) {
  // With HFS the default name "2024-05-01 12:30" becomes "2024-05-01 12_30", because the colon is
  // the path separator there.
  std::string text = id.empty() ? localTime(now, "%Y-%m-%d %H:%M") : id;
  if (hfs) {
    for (char& c : text) {
      if (c == ':') c = '_';
    }
  }
  if (!text.empty() && text[0] == '-') text[0] = '_';
  return cutUtf8(text, kMaxVolumeId);
}

const char* MkisofsArgs::bootEmulation(int64_t size) {
  for (int64_t diskette : kDiskImageSizes) {
    if (size == diskette) return "";
  }
  // Reached only for sizes that are no diskette image. Exactly 10485760 bytes already counts as a
  // hard disk; anything smaller, including the 0 of an unexamined file, gets "-no-emul-boot".
  return size >= kHardDiskImageSize ? "-hard-disk-boot" : "-no-emul-boot";
}

std::string MkisofsArgs::cutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte dropped, so the cut is clean when that byte starts a character.
  // With a limit of 32 and a two-byte character at 31 and 32, end moves back to 31 and the whole
  // character goes.
  size_t end = bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string MkisofsArgs::existingPath(const std::string& path) {
  if (path.empty()) return "";
  // stat fails on a regular file named with a trailing slash, so the slashes go first. A lone "/"
  // stays as it is.
  std::string stripped = withoutTrailingSlashes(path);
  struct stat st;
  return ::stat(stripped.c_str(), &st) == 0 ? stripped : "";
}

int64_t MkisofsArgs::bootImageSize(const std::string& sessionDir, const std::string& bootImage) {
  struct stat st;
  std::string path = sessionDir + "/" + withoutTrailingSlashes(bootImage);
  // A directory also has a size, which would be taken for that of an image, so only regular files
  // count.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}
