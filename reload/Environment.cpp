// Environment: tool, copy, version, device and file checks of the configuration reload.
#include "reload/Environment.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "burn/CdrecordInterface.h"
#include "burn/MkisofsInterface.h"
#include "burn/WriterDetection.h"
#include "config/Config.h"
#include "config/ConfigError.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "proc/Process.h"

namespace {

// A probe that neither speaks nor ends would stop the whole load without a word.
constexpr int32_t kProbeTimeoutSeconds = 120;

// Runs `path` with `args` to its end and returns its output lines; `result` gets
// its result. The tool's standard input is closed at once, so that a tool that
// reads it ends instead of waiting.
std::vector<std::string> probe(const char* path, std::initializer_list<const char*> args, int* result) {
  Process p(path);
  // The argument goes through "%s", so a percent sign in it is not taken as a format.
  for (const char* a : args) p.addArg("%s", a);
  p.start(nullptr, false);
  p.closeStdin();
  std::vector<std::string> lines;
  try {
    while (const char* line = p.readLine(kProbeTimeoutSeconds)) lines.emplace_back(line);
  } catch (Exception* e) {
    // An Exception from readLine ends the tool and is thrown anew with the tool's path. The old
    // one stays owned until its text has been copied into the new message.
    std::unique_ptr<Exception> owned(e);
    p.terminate();
    throw new Exception("%s timeout (%s)", path, owned->text());
  }
  // The result is asked for only after readLine has returned null, when the output has been read
  // to its end.
  int r = p.getResult();
  if (result != nullptr) *result = r;
  return lines;
}

// A trailing slash makes stat() fail on a regular file, so "/usr/bin/sox//" becomes
// "/usr/bin/sox". The size test keeps a lone "/" from becoming empty.
std::string stripSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Links are followed, so a link with no target counts as missing, as does a path stat() cannot
// reach.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Compares two open files to their ends.
bool sameContent(FILE* a, FILE* b) {
  char bufA[16384];
  char bufB[16384];
  for (;;) {
    size_t na = std::fread(bufA, 1, sizeof bufA, a);
    size_t nb = std::fread(bufB, 1, sizeof bufB, b);
    // Files of different length show up as different counts: with 20000 and 16384 bytes the first
    // round matches, the second reads 3616 against 0 and returns false. Testing the counts first
    // also keeps memcmp within the bytes read from both.
    if (na != nb || std::memcmp(bufA, bufB, na) != 0) return false;
    // The counts are equal here, so zero means that both files ended together without a
    // difference.
    if (na == 0) return true;
  }
}

}  // namespace

void Environment::checkTool(Config& config, const char* tool, int flags) {
  // The flags are bits, so 5 asks for both the comparison and root rights. The comparison comes
  // before the existence test; it only raises messages for a stale or unreadable tool, and the
  // missing tool itself throws below.
  if ((flags & kCompareCopy) != 0 && !config.getActiveBoolean(ConfigKey::simulation)) checkCopy(config, tool);
  std::string path = stripSlashes(config.getToolPath(tool));
  if (!exists(path)) {
    throw new ConfigError(std::string("The tool ") + tool + " (" + path + ") does not exist", "/config/tools.html");
  }
  if ((flags & kNeedRoot) != 0) WriterDetection::checkRunAsRoot(config, path.c_str());
  theLog().writef(Log::kState, "%s = %s", tool, path.c_str());
}

void Environment::checkCopy(Config& config, const char* tool) {
  std::string copyKey = std::string(tool) + "InternalPath";
  std::string pathKey = std::string(tool) + "Path";
  std::string copyPath = config.getActiveValue(ConfigKey::named(copyKey.c_str())).str();
  std::string toolPath = config.getActiveValue(ConfigKey::named(pathKey.c_str())).str();
  // The "e" in the mode closes the descriptor on exec, so that a tool started meanwhile does not
  // inherit it. The unique_ptr closes the file on each way out.
  std::unique_ptr<FILE, int (*)(FILE*)> copy(std::fopen(copyPath.c_str(), "rbe"), std::fclose);
  // A copy that cannot be opened ends the check without a message, as does an empty tool path:
  // there is nothing to compare.
  if (!copy) return;
  if (toolPath.empty()) return;
  std::string help = std::string("/config/error/") + tool + ".html";
  std::unique_ptr<FILE, int (*)(FILE*)> original(std::fopen(toolPath.c_str(), "rbe"), std::fclose);
  if (!original) {
    config.message().set(80,
                         String::tmp.append("Cannot read ")->append(tool)->append(" (")->append(toolPath)->append(")"),
                         help.c_str());
    // Returning instead of throwing lets the reload go on with the message raised.
    return;
  }
  if (!sameContent(copy.get(), original.get())) {
    config.message().set(80, String::tmp.append("The copy of ")->append(tool)->append(" is not up to date"),
                         help.c_str());
  }
}

void Environment::checkGrowisofsVersion(Config& config) {
  const char* path = config.getToolPath("growisofs");
  const char* help = "/config/error/dvd+rw-tools.html";
  std::vector<std::string> lines = probe(path, {"-version"}, nullptr);
  if (lines.empty()) throw new ConfigError(std::string("Cannot run growisofs (") + path + ")", help);
  const std::string& line = lines.front();
  std::string text;
  size_t by;
  // Two output forms are known. One starts with "growisofs " and the version follows those 10
  // characters; the other has "growisofs by" and the version follows the 8 characters of "version
  // ". With neither, the text stays empty and the number scan below throws.
  if (line.rfind("growisofs ", 0) == 0) {
    text = line.substr(10);
  } else if (line.find("growisofs by") != std::string::npos &&
             (by = line.find("version ")) != std::string::npos) {
    text = line.substr(by + 8);
  }
  // Stored before the checks, so the text is kept even when the version is refused. An accepted
  // one is stored again below in its short form.
  config.toolVersions().set("dvd+rw-tools", text);
  int major = 0;
  int minor = 0;
  if (std::sscanf(text.c_str(), "%d.%d", &major, &minor) != 2) {
    throw new ConfigError(std::string("Unexpected output of \"growisofs -version\""), help);
  }
  // Versions run 5.10 ... 5.21, 6.0 ... 7.1: a minor number alone says nothing.
  if (!(major > 5 || (major == 5 && minor > 9))) {
    // Both parts are compared as integers: 5.9 ends here, 5.10 passes because 10 is above 9, and
    // 6.0 passes by its major number.
    throw new ConfigError(String::tmp.append("growisofs ")->append(major)->append(".")->append(minor)->append(" is to old"),
                          help);
  }
  // Cuts what follows the number, so a text such as "7.1, more" is kept as "7.1".
  size_t comma = text.find(',');
  if (comma != std::string::npos && comma > 0) text.resize(comma);
  config.toolVersions().set("dvd+rw-tools", text);
}

void Environment::checkMkisofsVersion(Config& config) {
  int result = 0;
  std::vector<std::string> lines = probe(MkisofsInterface::path(config), {"-version"}, &result);
  const std::string* first = nullptr;
  // Notices about an rc file may come before the version, so the first other line is taken.
  // `first` points into `lines`, which must stay unchanged until the line is logged below.
  for (const std::string& line : lines) {
    if (MkisofsInterface::isRcNotice(line.c_str())) continue;
    first = &line;
    break;
  }
  // Missing output is reported before a bad result, so a tool that printed nothing gets the
  // message that fits it.
  if (first == nullptr) throw new Exception("Cannot run mkisofs");
  if (result != 0) throw new Exception("Error running mkisofs -version");
  std::string version;
  if (!MkisofsInterface::parseVersionLine(first->c_str(), &version)) {
    throw new Exception("Cannot get the version of mkisofs");
  }
  config.toolVersions().set("mkisofs", version);
  theLog().writef(Log::kRequest, "%s", first->c_str());
}

std::string Environment::mpg123Version(const std::string& line) {
  // "Version 0.59r (1999/Jun/15)." of old releases, "\tversion 1.31.2; written
  // and copyright by ..." of today's.
  size_t at = line.find_first_not_of(" \t");
  // At least 8 characters must remain, the 7 of "version" and one more, so reading line[at] after
  // the skip stays inside the text. The comparison ignores case, as the two forms differ in it.
  if (at == std::string::npos || line.size() - at < 8 || strncasecmp(line.c_str() + at, "version", 7) != 0) return "";
  at += 7;
  // A blank must follow, so a line starting with "versions" is not taken.
  if (line[at] != ' ' && line[at] != '\t') return "";
  at = line.find_first_not_of(" \t", at);
  if (at == std::string::npos) return "";
  // When no blank follows the word, npos minus `at` is still larger than the rest, so substr takes
  // everything to the end. For "\tversion 1.31.2; written", `at` goes 1, 8, 9, the word is
  // "1.31.2;", and the loop below drops the semicolon.
  std::string word = line.substr(at, line.find_first_of(" \t", at) - at);
  while (!word.empty() && (word.back() == ';' || word.back() == ',')) word.pop_back();
  return word;
}

std::string Environment::soxVersion(const std::string& line) {
  // "sox: Version 12.17.4" of old releases, "sox:      SoX v14.4.2" of today's.
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  char word[1024];
  const char* rest = line.c_str() + colon + 1;
  // A line that fits the buffer cannot hold a word longer than the 1023 characters scanned, so no
  // version is returned cut short.
  if (line.size() >= sizeof word) return "";
  // A blank in a scan format matches any run of white space, so the padding after the colon does
  // not matter. "sox:      SoX v14.4.2" fails here at the "S" and gives "14.4.2" in the next scan.
  if (std::sscanf(rest, " Version %1023s", word) == 1) return word;
  if (std::sscanf(rest, " SoX v%1023s", word) == 1) return word;
  return "";
}

std::string Environment::cdrdaoVersion(const std::string& line) {
  // "Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>"
  char word[1024];
  // The scan stops at white space, so the example line gives "1.2.4" without the dash and the
  // name.
  if (line.size() < sizeof word && std::sscanf(line.c_str(), "Cdrdao version %1023s", word) == 1) return word;
  return "";
}

void Environment::readMpg123Version(Config& config) {
  std::string path = config.getActiveValue(ConfigKey::mpg123Path).str();
  std::vector<std::string> lines = probe(path.c_str(), {"--longhelp"}, nullptr);
  if (lines.empty()) throw new ConfigError("Cannot run mpg123 (" + path + ")", "/config/error/mpg123.html");
  // The loop does not stop at a match, so the last line that names a version decides. Output
  // without such a line is accepted and sets nothing; only empty output throws.
  for (const std::string& line : lines) {
    std::string version = mpg123Version(line);
    if (!version.empty()) config.toolVersions().set("mpg123", version);
  }
}

void Environment::readOgg123Version(Config& config) {
  std::string path = config.getActiveValue(ConfigKey::ogg123Path).str();
  const char* help = "/config/error/ogg123.html";
  std::vector<std::string> lines = probe(path.c_str(), {"--version"}, nullptr);
  if (lines.empty()) throw new ConfigError("Cannot run ogg123 (" + path + ")", help);
  for (const std::string& line : lines) {
    char word[1024];
    char text[1024];
    // The first word is dropped and the rest up to a colon is kept: "ogg123 from x 1.0" gives
    // "from x 1.0". A line of one word yields a count of 1 and is skipped; of several matching
    // lines the last one stays.
    if (line.size() < sizeof word && std::sscanf(line.c_str(), "%1023s %1023[^:]", word, text) == 2) {
      config.toolVersions().set("ogg123", text);
    }
  }
  std::string version = config.toolVersions().get("ogg123");
  // Searched anywhere in the text, since words may stand before the number: "1.0rc3" is refused,
  // "1.0" passes.
  if (version.find("1.0rc") != std::string::npos) {
    throw new ConfigError("ogg123 " + version + " does not work with Vellumcast. Get 1.0!", help);
  }
}

void Environment::readSoxVersion(Config& config) {
  std::string path = config.getActiveValue(ConfigKey::soxPath).str();
  std::vector<std::string> lines = probe(path.c_str(), {"-h"}, nullptr);
  if (lines.empty()) throw new ConfigError("Cannot run sox (" + path + ")", "/config/error/sox.html");
  for (const std::string& line : lines) {
    // As with mpg123, the last line that names a version decides.
    std::string version = soxVersion(line);
    if (!version.empty()) config.toolVersions().set("sox", version);
  }
}

void Environment::readCdrdaoVersion(Config& config) {
  // Only for the About page: the tool itself was checked with the others.
  const char* path = config.getToolPath("cdrdao");
  // The first version line ends the search. A missing line is no failure, but a probe that times
  // out still throws.
  for (const std::string& line : probe(path, {"version"}, nullptr)) {
    std::string version = cdrdaoVersion(line);
    if (!version.empty()) {
      config.toolVersions().set("cdrdao", version);
      return;
    }
  }
  theLog().writef(Log::kState, "no version line from %s", path);
}

void Environment::probeGracetime(Config& config) {
  ConfigItem& gracetime = config.getItem(ConfigKey::gracetime);
  std::vector<std::string> lines = probe(CdrecordInterface::path(config), {"-help"}, nullptr);
  for (const std::string& line : lines) {
    if (CdrecordInterface::offersGracetime(line.c_str())) {
      // One offering line is enough; when none offers the option, the item keeps the value it had.
      ConfigTable::setFileText(gracetime, "2");
      return;
    }
  }
}

void Environment::checkRawDevices(Config& config) {
  if (config.getActiveBoolean(ConfigKey::simulation)) return;
  const int32_t count = config.writers().count.load();
  for (int32_t i = 0; i < count; ++i) {
    std::string dev = config.writers()[i].writerRawDevice;
    if (!exists(dev)) throw new Exception("The raw device %s does not exist!", dev.c_str());
    {
      // The gate lives in a block of its own, so it is finished and destroyed before access()
      // tests what it prepared.
      Process gate(config.getActiveValue(ConfigKey::rootGatePath).toCString());
      gate.addArg("-prepareDevice");
      gate.addArg("dev=%s", dev.c_str());
      gate.addArg("uid=%d", config.uid);
      gate.start(nullptr, false);
      gate.closeStdin();
      // The output is read only to reach its end. A timeout here leaves as readLine's own
      // Exception, without the text probe() would add.
      while (gate.readLine(kProbeTimeoutSeconds) != nullptr) {
      }
      // The result is not looked at: the access() test below decides whether the device is usable.
      gate.getResult();
    }
    // access() judges by the real user id, not the effective one.
    if (::access(dev.c_str(), R_OK | W_OK) != 0) {
      std::string help = "Try\n<table bgcolor=\"#FFFFF0\" cellpadding=\"10\" width=\"100%\"><tr><td><pre>";
      help += "$ chown " + config.user + " " + dev;
      help += "\n$ chmod u+rw " + dev;
      help += "</pre></td></tr></table>";
      throw new ConfigError("Cannot read and/or write the raw device " + dev + "!", help);
    }
  }
}

void Environment::checkServerFiles(Config& config) {
  const uid_t uid = static_cast<uid_t>(config.uid);
  const gid_t gid = static_cast<gid_t>(config.gid);
  const std::string& user = config.user;
  const std::string& group = config.group;
  char message[4096];
  char help[4096];

  const std::string& accounts = config.file().accountsFile();
  // The depth matters only for directories; 1024 lets the check of logDir reach far below it.
  if (!isAccessible(accounts.c_str(), uid, gid, 1024)) {
    throw new ConfigError("The accountsFile " + accounts + " is not read and writable by user " + user + " / " +
                              group + ".",
                          "Try\n<ul>\n<li>run<br>[chown " + user + " " + accounts + "]</li></ul>");
  }

  std::string logDir = config.getActiveValue(ConfigKey::logDir).str();
  if (!isAccessible(logDir.c_str(), uid, gid, 1024)) {
    // snprintf cuts an overlong path at the buffer's end and still terminates the text, so long
    // names shorten the message only.
    std::snprintf(message, sizeof message, "logDir %s or a file below it is not read and writable by user %s / group %s.",
                  logDir.c_str(), user.c_str(), group.c_str());
    std::snprintf(help, sizeof help,
                  "Try one of\n<ul>\n<li>change <b>logDir</b> in %s</li>\n<li>run<br>[chown %s %s -R]</li></ul>",
                  config.file().path().c_str(), user.c_str(), logDir.c_str());
    throw new ConfigError(std::string(message), std::string(help));
  }

  std::string spoolDir = config.getActiveValue(ConfigKey::spoolDir).str();
  // Stricter than for logDir: permissions are not enough here, each entry must belong to the user.
  if (!isOwnedBy(spoolDir.c_str(), uid)) {
    std::snprintf(message, sizeof message, "spoolDir %s or a file below it is not owned by user %s.", spoolDir.c_str(),
                  user.c_str());
    std::snprintf(help, sizeof help,
                  "Try one of\n<ul>\n<li>change <b>spoolDir</b> in %s</li>\n<li>run<br>[chown %s %s -R]</li></ul>",
                  config.file().path().c_str(), user.c_str(), spoolDir.c_str());
    throw new ConfigError(std::string(message), std::string(help));
  }
}

bool Environment::isAccessible(const char* path, uid_t uid, gid_t gid, int32_t depth) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  mode_t need;
  // Exactly one permission class applies, as in the kernel's own check: owner first, then group,
  // then others. An owner facing mode 0460 is refused although the group could read and write.
  if (st.st_uid == uid) {
    need = S_IRUSR | S_IWUSR;
  } else if (st.st_gid == gid) {
    need = S_IRGRP | S_IWGRP;
  } else {
    need = S_IROTH | S_IWOTH;
  }
  if ((st.st_mode & need) != need) return false;
  // At depth 0 a directory is still checked itself, but not its entries. Since stat() follows
  // links, this bound also ends a walk through a link that leads back up.
  if (!S_ISDIR(st.st_mode) || depth < 1) return true;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path), ::closedir);
  if (!dir) return false;
  while (struct dirent* entry = ::readdir(dir.get())) {
    // Following "." would check the same directory again, and ".." would climb out of the tree.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = std::string(path) + "/" + entry->d_name;
    if (!isAccessible(child.c_str(), uid, gid, depth - 1)) return false;
  }
  return true;
}

bool Environment::isOwnedBy(const char* path, uid_t uid) {
  struct stat st;
  // lstat() looks at a link itself, so the link must belong to uid while its target is ignored. A
  // link is no directory, so the walk never enters one and needs no depth bound.
  if (::lstat(path, &st) != 0 || st.st_uid != uid) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path), ::closedir);
  if (!dir) return false;
  while (struct dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = std::string(path) + "/" + entry->d_name;
    if (!isOwnedBy(child.c_str(), uid)) return false;
  }
  return true;
}
