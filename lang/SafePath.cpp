// SafePath: the component-by-component walk that checks owners and write rights.
#include "SafePath.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "FileUtil.h"

namespace {

constexpr int kMaxLinks = 40;

std::string userName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

std::string parentOf(const std::string& dir) {
  size_t slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

bool othersMayWrite(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

std::string SafePath::ownerNames(const std::vector<uid_t>& trusted) {
  std::string names;
  for (uid_t uid : trusted) {
    if (!names.empty()) names += " or ";
    names += userName(uid);
  }
  return names;
}

SafePath::Result SafePath::examine(const std::string& path, const std::vector<uid_t>& trusted) {
  Result result;
  auto trustedOwner = [&](uid_t uid) { return std::find(trusted.begin(), trusted.end(), uid) != trusted.end(); };
  // The rule an entry `at` breaks, "" when it keeps it; `dir` says whether it is a
  // directory, which others may write when it is sticky.
  auto broken = [&](const std::string& at, const struct stat& st, bool dir) -> std::string {
    if (!trustedOwner(st.st_uid)) return at + " belongs to " + userName(st.st_uid) + ", not to " + ownerNames(trusted);
    if (S_ISLNK(st.st_mode)) return "";
    if (othersMayWrite(st) && !(dir && (st.st_mode & S_ISVTX) != 0)) {
      return at + " may be written by its group or by others";
    }
    return "";
  };

  if (path.empty() || path[0] != '/') {
    result.problem = path + " is not an absolute path";
    return result;
  }
  std::string dir = "/";
  struct stat st;
  if (::lstat("/", &st) != 0) {
    result.problem = "cannot examine /: " + errnoText(errno);
    return result;
  }
  if (!(result.problem = broken("/", st, true)).empty()) return result;
  // Whether others may create entries in `dir` (it is sticky, else it was refused).
  bool openDir = othersMayWrite(st);

  std::deque<std::string> todo = components(path);
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      // `dir` has no link in it, so its parent is what the kernel finds; a parent
      // passed on the way here was checked, and "/" has none.
      dir = parentOf(dir);
      if (::lstat(dir.c_str(), &st) != 0) {
        result.problem = "cannot examine " + dir + ": " + errnoText(errno);
        return result;
      }
      openDir = othersMayWrite(st);
      continue;
    }
    std::string next = join(dir, name);
    if (::lstat(next.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT) {
        result.problem = "cannot examine " + next + ": " + errnoText(err);
        return result;
      }
      result.missing = true;
      result.resolved = next;
      for (const std::string& rest : todo) result.resolved = join(result.resolved, rest);
      result.places.push_back(result.resolved);
      if (openDir) result.problem = next + " does not exist, and others may create it in " + dir;
      return result;
    }
    if (!(result.problem = broken(next, st, S_ISDIR(st.st_mode))).empty()) return result;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        result.problem = path + " leads through more than 40 links";
        return result;
      }
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        result.problem = "cannot read the link " + next;
        return result;
      }
      target.resize(static_cast<size_t>(n));
      result.places.push_back(next);
      std::deque<std::string> parts = components(target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (!target.empty() && target[0] == '/') {
        dir = "/";
        ::lstat("/", &st);
        openDir = othersMayWrite(st);
      }
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      dir = next;
      openDir = othersMayWrite(st);
      continue;
    }
    // A file ends the walk; anything after it would make the kernel refuse.
    struct stat reached;
    if (!todo.empty()) {
      result.problem = next + " is not a directory";
    } else if (!S_ISREG(st.st_mode)) {
      result.problem = next + " is not a regular file";
    } else if (::stat(path.c_str(), &reached) != 0 || reached.st_dev != st.st_dev || reached.st_ino != st.st_ino) {
      // A link whose text is not where the kernel goes (those of /proc), or a change
      // while the walk went on.
      result.problem = path + " does not lead to " + next;
    }
    result.resolved = next;
    result.places.push_back(next);
    return result;
  }
  result.problem = dir + " is a directory";
  return result;
}
