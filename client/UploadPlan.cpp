// UploadPlan: the directories, files and tracks of one upload, found before a byte is sent.
#include "client/UploadPlan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>

#include "client/NameCodec.h"
#include "client/UsageError.h"
#include "lang/FileUtil.h"

namespace {

// An empty directory is the top of the session and adds no slash, so remote paths never start with
// one by this join.
std::string joinRemote(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// Trailing slashes are dropped first: "music/cd1/" gives "cd1". The path "/" gives an empty name,
// which addPath refuses.
std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string shown(const std::string& path) { return NameCodec::printable(path); }

}  // namespace

// Rebuilds the path from its useful components: "/a//./b/" becomes "a/b", and "/" or "." becomes
// the empty string, the top of the session. Unlike the local problems, which are collected, a ".."
// throws at once.
std::string UploadPlan::remoteDirectory(const std::string& path) {
  std::string out;
  size_t i = 0;
  // `<=` lets a last component without a slash behind it be handled; `i` then becomes size + 1 and
  // the loop ends.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string component = path.substr(i, slash - i);
    if (component == "..") throw new UsageError("a path in the session may not contain \"..\": " + shown(path));
    if (!component.empty() && component != ".") out = joinRemote(out, component);
    i = slash + 1;
  }
  return out;
}

std::string UploadPlan::audioType(const std::string& path) {
  // Searches the whole path, but a dot in a directory name does no harm: "cd.wav/x" gives the
  // ending "wav/x", which matches nothing.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ending = path.substr(dot + 1);
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes from 128 on can have as plain char.
  std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ending == "wav" || ending == "mp3" || ending == "ogg") return ending;
  return "";
}

// Adds one entry and, through walk(), everything below a directory; walk() calls back here for
// each name. Failures are collected in problems_ so that one run can report them all. followLink
// is true only for a path handed to addPath.
void UploadPlan::addEntry(const std::string& localPath, const std::string& remotePath, bool followLink) {
  struct stat st{};
  // lstat looks at the link itself; stat would follow it, and the test for a link below could
  // never be true.
  if (lstat(localPath.c_str(), &st) != 0) {
    problems_.push_back("cannot examine " + shown(localPath) + ": " + errnoText(errno));
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link stands for what it points to; a link to a directory is left out, as
    // following it could run in a circle.
    struct stat target{};
    if (stat(localPath.c_str(), &target) != 0) {
      problems_.push_back("broken link " + shown(localPath) + ": " + errnoText(errno));
      return;
    }
    if (S_ISDIR(target.st_mode) && !followLink) {
      notes_.push_back("left out the link to a directory " + shown(localPath));
      return;
    }
    // From here on type, size, mode and time are those of the target, while the remote name stays
    // that of the link.
    st = target;
  }
  Item item;
  item.localPath = localPath;
  item.remotePath = remotePath;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  item.mode = st.st_mode & 07777;
  item.mtime = st.st_mtime;
  if (S_ISDIR(st.st_mode)) {
    // The contents are added before their directory, so items_ lists "a/x" ahead of "a"; addTree
    // keeps the same order. An unreadable directory still gets its own item besides the reported
    // problem.
    walk(localPath, remotePath);
    item.kind = Item::Kind::kDirectory;
    items_.push_back(item);
  } else if (S_ISREG(st.st_mode)) {
    item.kind = Item::Kind::kFile;
    item.size = static_cast<uint64_t>(st.st_size);
    items_.push_back(item);
  } else {
    problems_.push_back("not a file or directory: " + shown(localPath));
  }
}

void UploadPlan::walk(const std::string& localDir, const std::string& remoteDir) {
  // Closes the directory on every return. It stays open while the entries are added, so a deep
  // tree holds one open directory per level.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(localDir.c_str()), closedir);
  if (!dir) {
    problems_.push_back("cannot read the directory " + shown(localDir) + ": " + errnoText(errno));
    return;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    // Without this test the walk would enter the same directory again and climb into its parent.
    if (name != "." && name != "..") names.push_back(name);
  }
  // A fixed order makes two uploads of one tree send the same lines.
  std::sort(names.begin(), names.end());
  std::string prefix = localDir;
  // A slash is added only where it is missing, so "/" gives "/etc" and not "//etc".
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  for (const std::string& name : names) addEntry(prefix + name, joinRemote(remoteDir, name), false);
}

void UploadPlan::addTree(const std::string& localDir, const std::string& remoteDir) {
  // Comes first, so a ".." in the remote path throws even when the local directory does not exist.
  std::string remote = remoteDirectory(remoteDir);
  struct stat st{};
  // stat follows links, so a link to a directory is accepted when it is named here, though walk()
  // leaves out those it finds inside.
  if (stat(localDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    problems_.push_back("not a directory: " + shown(localDir));
    return;
  }
  walk(localDir, remote);
  // The top of the session needs no item. For "a/b" only "a/b" itself is added, not its parent
  // "a".
  if (!remote.empty()) {
    Item item;
    item.kind = Item::Kind::kDirectory;
    item.localPath = localDir;
    item.remotePath = remote;
    item.mode = st.st_mode & 07777;
    item.mtime = st.st_mtime;
    items_.push_back(item);
  }
}

void UploadPlan::addPath(const std::string& localPath, const std::string& remoteDir) {
  struct stat st{};
  // A directory puts its contents straight below remoteDir, without its own name: "photos" sent to
  // "x" gives "x/a.jpg". If stat fails, the path goes on to addEntry, which reports the reason.
  if (stat(localPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    addTree(localPath, remoteDir);
    return;
  }
  std::string name = baseName(localPath);
  if (name.empty() || name == "." || name == ".." || name == "/") {
    problems_.push_back("no file name in " + shown(localPath));
    return;
  }
  addEntry(localPath, joinRemote(remoteDirectory(remoteDir), name), true);
}

void UploadPlan::addTrack(const std::string& localPath, const std::string& type) {
  std::string trackType = type;
  // A type given by the caller is used as it is, without a look at the name; only an empty one is
  // derived from the ending.
  if (trackType.empty()) {
    trackType = audioType(localPath);
    if (trackType.empty()) {
      problems_.push_back("cannot tell the audio type of " + shown(localPath) +
                          " (its name must end in .wav, .mp3 or .ogg)");
      return;
    }
  }
  struct stat st{};
  // Follows links, so a link to an audio file is a valid track with the size of its target.
  if (stat(localPath.c_str(), &st) != 0) {
    problems_.push_back("cannot examine " + shown(localPath) + ": " + errnoText(errno));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    problems_.push_back("not a file: " + shown(localPath));
    return;
  }
  // remotePath is not set, since a track has no place in the directory tree. Tracks keep the order
  // of the addTrack calls.
  Item item;
  item.kind = Item::Kind::kTrack;
  item.localPath = localPath;
  item.trackType = trackType;
  item.size = static_cast<uint64_t>(st.st_size);
  item.mode = st.st_mode & 07777;
  item.mtime = st.st_mtime;
  items_.push_back(item);
}

uint64_t UploadPlan::totalBytes() const {
  uint64_t total = 0;
  // Adds the sizes noted when the items were examined; a file that changes later still counts with
  // its old size.
  for (const Item& item : items_) total += item.size;
  return total;
}

int UploadPlan::count(Item::Kind kind) const {
  return static_cast<int>(std::count_if(items_.begin(), items_.end(), [kind](const Item& i) { return i.kind == kind; }));
}
