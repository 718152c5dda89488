// Accounts: lookup, check, add, change and removal on the accounts file.
#include "accounts/Accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/FileUtil.h"
#include "lang/InPlaceFile.h"
#include "lang/RandomText.h"

namespace {

// Keeps user accounts as lines of colon-separated fields in a text file that is read afresh by
// each lookup, so nothing is cached between calls. Public operations take accountsLock, clean
// their input with sanitize and then call lookup or replaceLineLocked; these two expect the lock
// to be held already, because the mutex is not recursive. Adding appends one line, while changing
// and removing rewrite the whole text. A separate lock, currentLock, guards only the pointer to
// the process-wide object, not the file.
std::mutex currentLock;  // guards currentAccounts
// Allocated once and never destroyed, so a thread still running while the process exits finds a
// valid pointer object. Callers must hold currentLock while they use the reference.
std::shared_ptr<Accounts>& currentAccounts() {
  static auto* accounts = new std::shared_ptr<Accounts>();
  return *accounts;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Loops because write may take only part of the text. An interrupted call is retried; a result of
// 0 counts as failure, since retrying it could loop forever.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

Accounts::Accounts(const Config& config) : config_(config) {}

std::shared_ptr<Accounts> Accounts::current() {
  std::lock_guard<std::mutex> guard(currentLock);
  return currentAccounts();
}

// `old` is declared outside the locked block, so if this was the last reference, the previous
// object is destroyed only after currentLock is released.
void Accounts::setCurrent(std::shared_ptr<Accounts> accounts) {
  std::shared_ptr<Accounts> old;
  {
    std::lock_guard<std::mutex> guard(currentLock);
    old = std::exchange(currentAccounts(), std::move(accounts));
  }
}

std::string Accounts::hashPassword(const char* password) {
  // crypt's own buffer is shared by all threads; crypt_r's is not.
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password, "Zq", data.get());
  // Failure may come back as null or as a string starting with "*". At least three characters are
  // needed because the two of the salt are cut off below and something must remain.
  if (hash == nullptr || hash[0] == '*' || std::strlen(hash) < 3) throw new Exception("Cannot hash the password.");
  return std::string(hash + 2);
}

std::string Accounts::randomPassword() { return randomCapitals(8); }

std::string Accounts::sanitize(const char* text) {
  std::string result(text != nullptr ? text : "");
  for (char& c : result) {
    if (c == ':' || c == '\n') c = '_';
  }
  return result;
}

// Clears both results first, so they are empty when no line matches. Lines with fewer than two
// colons are skipped.
bool Accounts::lookup(const std::string& id, std::string* hash, std::string* third) const {
  hash->clear();
  third->clear();
  const std::string& path = config_.file().accountsFile();
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
  if (!file) throw new Exception("Cannot open %s.", path.c_str());
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, file.get()) != nullptr) {
    std::string_view line(buffer);
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    if (line.substr(0, first) != id) continue;
    size_t third_end = line.find(':', second + 1);
    // For "bob:h1:mail:x" the colons are at 3, 6 and 11, which gives the hash "h1" and the third
    // field "mail"; anything after a third colon is ignored.
    hash->assign(line.substr(first + 1, second - first - 1));
    third->assign(line.substr(second + 1, third_end == std::string_view::npos ? std::string_view::npos
                                                                              : third_end - second - 1));
    return true;
  }
  return false;
}

bool Accounts::getByID(const char* id, char* hash, int32_t hashSize, char* third, int32_t thirdSize) {
  if (hashSize < 20) throw new Exception("Accounts::getByID: size = %d.", hashSize);
  if (thirdSize < 20) throw new Exception("Accounts::getByID: size = %d.", thirdSize);
  std::string foundHash;
  std::string foundThird;
  bool found = getByID(id, &foundHash, &foundThird);
  // A value longer than the caller's buffer is cut and still terminated; the result stays true.
  std::snprintf(hash, static_cast<size_t>(hashSize), "%s", foundHash.c_str());
  std::snprintf(third, static_cast<size_t>(thirdSize), "%s", foundThird.c_str());
  return found;
}

bool Accounts::getByID(const char* id, std::string* hash, std::string* third) {
  std::lock_guard<std::mutex> guard(accountsLock);
  return lookup(sanitize(id), hash, third);
}

void Accounts::check(const char* id, const char* hash) {
  std::lock_guard<std::mutex> guard(accountsLock);
  std::string stored;
  std::string third;
  if (!lookup(sanitize(id), &stored, &third)) throw new Exception("Unknown user.");
  // The given hash is sanitized as add and change do before storing, so both sides compare in the
  // same form.
  if (stored != sanitize(hash)) throw new Exception("Invalid password.");
}

void Accounts::add(const char* id, const char* hash, const char* third) {
  std::lock_guard<std::mutex> guard(accountsLock);
  const std::string& path = config_.file().accountsFile();
  std::string cleanId = sanitize(id);
  std::string ignoredHash;
  std::string ignoredThird;
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0;
  // The first account of a fresh installation creates the file.
  if (exists && lookup(cleanId, &ignoredHash, &ignoredThird)) throw new Exception("ID already in use.");
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) throw new Exception("Cannot write to the accounts file.");
  if (!exists) {
    // The server must read what a tool run by root creates; a tool run by another
    // user leaves the file to that user.
    int ignored = ::fchown(fd.get(), static_cast<uid_t>(config_.uid), static_cast<gid_t>(config_.gid));
    (void)ignored;
  }
  // One write, so that a line is never interleaved with another process's line.
  std::string line = cleanId + ":" + sanitize(hash) + ":" + sanitize(third) + "\n";
  if (!writeAll(fd.get(), line)) throw new Exception("Cannot write to the accounts file.");
}

void Accounts::change(const char* id, const char* hash) {
  std::lock_guard<std::mutex> guard(accountsLock);
  std::string cleanId = sanitize(id);
  std::string oldHash;
  std::string third;
  // Returning here also spares the file a pointless rewrite.
  if (!lookup(cleanId, &oldHash, &third)) return;
  replaceLineLocked(cleanId, cleanId + ":" + sanitize(hash) + ":" + third + "\n");
}

// An unknown id is no error: the text is then written back unchanged.
void Accounts::remove(const char* id) {
  std::lock_guard<std::mutex> guard(accountsLock);
  replaceLineLocked(sanitize(id), "");
}

void Accounts::replaceLine(const char* id, const std::string& line) {
  std::lock_guard<std::mutex> guard(accountsLock);
  replaceLineLocked(sanitize(id), line);
}

// Reads the whole file, edits it in memory and writes it back, so a failure while reading leaves
// the file untouched.
void Accounts::replaceLineLocked(const std::string& id, const std::string& line) {
  const std::string& path = config_.file().accountsFile();
  const std::string key = id + ":";
  std::string text;
  text.reserve(10000);
  struct stat st;
  {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    // Mode and owner are taken from the opened file itself; both are needed again after the write.
    if (!file || ::fstat(fileno(file.get()), &st) != 0) throw new Exception("Cannot open %s", path.c_str());
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
    if (std::ferror(file.get())) throw new Exception("Cannot open %s", path.c_str());
  }
  size_t pos = 0;
  while ((pos = text.find(key, pos)) != std::string::npos) {
    // The key counts only at the start of a line. With id "ann", the match at offset 2 of "joann:"
    // is passed over, since an "o" precedes it.
    if (pos != 0 && text[pos - 1] != '\n') {
      ++pos;
      continue;
    }
    size_t end = text.find('\n', pos);
    // Removes the newline too; a last line without one is erased to the end of the text.
    text.erase(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
    text.insert(pos, line);
    // Steps over the inserted text, which may itself begin with the key and would otherwise be
    // found again without end. With an empty `line` the position stays, as the following line has
    // moved up to it.
    pos += line.size();
  }
  try {
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    InPlaceFile::write(path, text, st.st_mode & 07777);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    throw new Exception("Cannot write %s", path.c_str());
  }
  // A file replaced by rename belongs to whoever wrote it; give it back to the old
  // owner so that the server can still read a file that a tool run by root rewrote.
  // The text is in place by now, so a refusal is left for the reload's file checks.
  struct stat now;
  if (::stat(path.c_str(), &now) == 0 && (now.st_uid != st.st_uid || now.st_gid != st.st_gid)) {
    int ignored = giveRegularFile(AT_FDCWD, path.c_str(), st.st_uid, st.st_gid);
    (void)ignored;
  }
}
