// PasswordSource: where a password comes from, never the command line.
#include "client/PasswordSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/Interrupted.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/FileUtil.h"

namespace {

// A password is one line; a longer read means the file is not a password file.
constexpr size_t kMaxPassword = 512;

// Reads one byte per call so that nothing behind the line end is taken from the descriptor; on
// standard input the rest stays there for a later reader. End of input also ends the line, so an
// empty file gives an empty string.
std::string readLineFrom(int fd, const std::string& what) {
  std::string line;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      // A signal that breaks the read gets its chance to end the program here; otherwise the same
      // read is tried again.
      Interrupted::check();
      continue;
    }
    if (n < 0) throw new Exception("cannot read %s: %s", what.c_str(), errnoText(errno).c_str());
    if (n == 0 || c == '\n') break;
    line += c;
    // Tested after the byte is added: 512 bytes are accepted and the 513th throws. A carriage
    // return at the end counts as well, as it is removed only afterwards.
    if (line.size() > kMaxPassword) throw new Exception("%s holds no password line", what.c_str());
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Restores the terminal settings however the prompt ends.
class EchoOff {
 public:
  // active_ becomes true only when the settings were both read and changed, so the destructor
  // never writes back a structure that was not filled. TCSAFLUSH also drops input typed before the
  // prompt.
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~EchoOff() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  // A copy would restore the settings a second time, possibly while the first object still needs
  // the echo off.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string PasswordSource::readFirstLine(const std::string& path) {
  if (path == "-") return readLineFrom(STDIN_FILENO, "standard input");
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw new Exception("cannot open %s: %s", path.c_str(), errnoText(errno).c_str());
  return readLineFrom(fd.get(), path);
}

std::string PasswordSource::readPrivateFirstLine(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the S_ISREG test
  // below then refuses the pipe. O_NOCTTY keeps a terminal device from becoming the controlling
  // terminal.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) throw new Exception("cannot open %s: %s", path.c_str(), errnoText(errno).c_str());
  struct stat st{};
  // The open descriptor is examined, not the path, so the checks apply to the very file that is
  // read even if the path is replaced in between.
  if (fstat(fd.get(), &st) != 0) throw new Exception("cannot examine %s: %s", path.c_str(), errnoText(errno).c_str());
  if (!S_ISREG(st.st_mode)) throw new Exception("the password file %s is not a file", path.c_str());
  // Any permission bit for group or others is refused: 0640 leaves 0040 under the mask and fails,
  // while 0600 and 0400 pass.
  if (st.st_uid != getuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw new Exception("the password file %s is open to others (mode %04o, owner %u): it must be yours, mode 0600",
                        path.c_str(), static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid));
  }
  return readLineFrom(fd.get(), path);
}

std::string PasswordSource::prompt(const char* text) {
  // Opening the terminal itself lets the prompt work when standard input or output is redirected.
  Fd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) {
    throw new Exception("a password is needed: give --password-file or set the environment (no terminal to ask)");
  }
  std::string line;
  {
    // The enclosing block limits the time without echo: it is off before the prompt appears and
    // back on when the block ends, also when the write or the read throws.
    EchoOff quiet(tty.get());
    if (write(tty.get(), text, strlen(text)) < 0) {
      throw new Exception("cannot write to the terminal: %s", errnoText(errno).c_str());
    }
    line = readLineFrom(tty.get(), "the terminal");
  }
  if (write(tty.get(), "\n", 1) < 0) {
    // The echo of the line end is cosmetic.
  }
  return line;
}

std::string PasswordSource::obtain(const std::string& file, const char* envName, const char* promptText) {
  if (!file.empty()) return readFirstLine(file);
  // A variable that is set but empty still counts and gives an empty password without a prompt.
  if (const char* value = getenv(envName)) return value;
  return prompt(promptText);
}

std::string PasswordSource::obtainNew(const std::string& file, const char* envName) {
  if (!file.empty()) return readFirstLine(file);
  if (const char* value = getenv(envName)) return value;
  // Only typed passwords are asked for twice; one from the file or the environment has returned
  // above.
  std::string first = prompt("New password: ");
  std::string second = prompt("Repeat the new password: ");
  if (first != second) throw new Exception("the two passwords differ");
  return first;
}
