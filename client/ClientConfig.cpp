// ClientConfig: the server and account a user keeps in ~/.config/trvclient/config.
#include "client/ClientConfig.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client/NameCodec.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/FileUtil.h"

namespace {

// A configuration of four keys is small; anything larger is some other file.
constexpr size_t kMaxFile = 64 * 1024;

// A relative HOME is passed over, because the path would then depend on the working directory. The
// account's entry in the user database comes next, and "/" is the last resort.
std::string homeDirectory() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

// Carriage returns are stripped too, so a file with CRLF line ends parses like any other. Text
// made of blanks alone becomes "".
std::string trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

std::string modeText(mode_t mode) {
  char text[8];
  // The mask drops the file type bits, so a regular file with mode 0100644 is shown as "0644".
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string ClientConfig::defaultPath() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string base = xdg != nullptr && xdg[0] == '/' ? std::string(xdg) : homeDirectory() + "/.config";
  return base + "/trvclient/config";
}

ClientConfig ClientConfig::parse(std::string_view text, const std::string& path) {
  ClientConfig config;
  std::string shownPath = NameCodec::printable(path);
  size_t start = 0;
  // The number goes up in the loop header, so blank lines and comments, which use continue, are
  // counted and messages match what an editor shows.
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then lies beyond it and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string where = shownPath + " line " + std::to_string(number);
    size_t equals = line.find('=');
    if (equals == std::string::npos) throw new Exception("%s: no \"key=value\"", where.c_str());
    std::string key = trimmed(std::string_view(line).substr(0, equals));
    std::string value = trimmed(std::string_view(line).substr(equals + 1));
    if (value.empty()) throw new Exception("%s: %s= needs a value", where.c_str(), NameCodec::printable(key).c_str());
    // Refuses a second value instead of letting one silently win. It is called only after the key
    // matched one of the four known names, so the key is printed as it is.
    auto once = [&](const auto& field) {
      if (field.has_value()) throw new Exception("%s: %s is given twice", where.c_str(), key.c_str());
    };
    if (key == "host") {
      once(config.host);
      config.host = value;
    } else if (key == "port") {
      once(config.port);
      char* rest = nullptr;
      // strtol reports overflow through errno alone, so errno is cleared first. The value is not
      // empty here, and "80x" or "abc" leaves *rest on a character other than the terminator.
      errno = 0;
      long port = strtol(value.c_str(), &rest, 10);
      if (errno != 0 || *rest != '\0' || port < 1 || port > 65535) {
        throw new Exception("%s: invalid port %s", where.c_str(), NameCodec::printable(value).c_str());
      }
      config.port = static_cast<int>(port);
    } else if (key == "user") {
      once(config.user);
      config.user = value;
    } else if (key == "password-file") {
      once(config.passwordFile);
      if (value.compare(0, 2, "~/") == 0) {
        // substr(1) drops the "~" and keeps the slash, so "~/pw" becomes the home directory
        // followed by "/pw".
        value = homeDirectory() + value.substr(1);
      } else if (value[0] != '/') {
        // A relative name is taken from the configuration file's directory: "pw" in /etc/x/config
        // becomes /etc/x/pw. A path without a slash uses ".".
        size_t slash = path.rfind('/');
        value = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + value;
      }
      config.passwordFile = value;
    } else {
      throw new Exception("%s: unknown key %s (host, port, user or password-file)", where.c_str(),
                          NameCodec::printable(key).c_str());
    }
  }
  // ClientProgram::settle() dereferences config.user whenever passwordFile is set and relies on
  // this check.
  if (config.passwordFile && !config.user) {
    throw new Exception("%s: password-file= is the password of user=, which is missing", shownPath.c_str());
  }
  return config;
}

ClientConfig ClientConfig::load(const std::string& path) {
  std::string shown = NameCodec::printable(path);
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal. The type is checked once the file is
  // open.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    // XDG_CONFIG_HOME=/dev/null is the usual way to say "no configuration".
    if (errno == ENOENT || errno == ENOTDIR) return ClientConfig();
    throw new Exception("cannot open %s: %s", shown.c_str(), errnoText(errno).c_str());
  }
  struct stat st{};
  // Examines the open descriptor rather than the path, so the checks below apply to the very file
  // that is read. Root is accepted as owner beside the user.
  if (fstat(fd.get(), &st) != 0) throw new Exception("cannot examine %s: %s", shown.c_str(), errnoText(errno).c_str());
  if (!S_ISREG(st.st_mode)) throw new Exception("%s is not a file", shown.c_str());
  // Whoever can change the file chooses the server that the password goes to.
  if ((st.st_uid != getuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw new Exception("%s may be changed by others (mode %s, owner %u): it must be yours alone to change",
                        shown.c_str(), modeText(st.st_mode).c_str(), static_cast<unsigned>(st.st_uid));
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw new Exception("cannot read %s: %s", shown.c_str(), errnoText(errno).c_str());
    text.append(buffer, static_cast<size_t>(n));
    // Tested after each block, so the text exceeds the limit by at most one buffer before the load
    // ends.
    if (text.size() > kMaxFile) throw new Exception("%s is larger than 64 KiB", shown.c_str());
  }
  ClientConfig config = parse(text, path);
  // Decided after parsing, because only a file that names a password file has to be private. One
  // with mode 0644 that holds just host= is accepted.
  if (config.passwordFile && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    throw new Exception("%s names a password file and is readable by others (mode %s): chmod 600 %s",
                        shown.c_str(), modeText(st.st_mode).c_str(), shown.c_str());
  }
  return config;
}
