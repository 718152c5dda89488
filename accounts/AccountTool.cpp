// AccountTool: TRVuseradd and TRVpasswd.
#include "accounts/AccountTool.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "accounts/Accounts.h"
#include "config/Config.h"
#include "lang/Exception.h"

namespace {

// The terminal settings to restore when a signal ends the tool while the echo is
// off; written before the handlers are installed, read only by them.
struct termios savedTerminal;
volatile sig_atomic_t echoIsOff = 0;
const int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void restoreAndDie(int signo) {
  if (echoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  signal(signo, SIG_DFL);
  raise(signo);
}

// Switches the terminal's echo off for its lifetime when standard input is a
// terminal, and gives the terminal back also when a signal ends the tool.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = restoreAndDie;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &action, &old_[i]);
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSANOW: input typed ahead of the prompt is kept, not flushed.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0) echoIsOff = 1;
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    if (echoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoIsOff = 0;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &old_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
  struct sigaction old_[sizeof kSignals / sizeof kSignals[0]];
};

}  // namespace

int accountToolMain(bool addAccount, const char* programName, int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage: %s <userid>\n", programName);
    return 1;
  }
  const char* id = argv[1];
  Config& config = Config::instance();

  char line[20];
  bool gotLine;
  {
    // Off before the prompt, so that a password typed as soon as the prompt shows
    // is never echoed.
    EchoOff echoOff;
    std::printf(addAccount ? "Enter password for %s: " : "Enter new password for %s: ", id);
    std::fflush(stdout);
    gotLine = std::fgets(line, sizeof line, stdin) != nullptr;
  }
  size_t length = gotLine ? std::strlen(line) : 0;
  // A line cut at 19 characters loses its last one as the newline would be; text
  // that the end of the input cut short is no password line at all.
  if (length == 0 || (line[length - 1] != '\n' && std::feof(stdin))) {
    std::printf("No password read: the input ended.\n");
    return 1;
  }
  line[length - 1] = '\0';

  try {
    auto accounts = std::make_shared<Accounts>(config);
    Accounts::setCurrent(accounts);
    std::string hash = Accounts::hashPassword(line);
    std::memset(line, 0, sizeof line);
    if (addAccount) {
      accounts->add(id, hash.c_str(), "");
    } else {
      std::string oldHash;
      std::string third;
      if (!accounts->getByID(id, &oldHash, &third)) throw new Exception("Unknown user.");
      accounts->change(id, hash.c_str());
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    std::printf("%s\n", owned->text());
    return 1;
  }
  return 0;
}
