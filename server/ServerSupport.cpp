// Small helpers of the writer-protocol connection that need no connection object.
#include "server/ServerSupport.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/RandomText.h"
#include "store/Store.h"

// These helpers read command lines under time limits, format times and check file permissions for
// the connection. readCommandLine takes a line byte by byte and asks waitForByte before each read,
// so a silent client cannot hold it past its deadline. Its callers can take the limits from
// clientTimeLimits, which testSeconds may shorten. formatDayTime adds 1900 to the year and 1 to
// the month because struct tm counts from 1900 and from 0, so 5 March 2024 starts with "20240305".
std::string formatDayTime(time_t when) {
  struct tm local = {};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

bool streamHasBufferedInput(FILE* stream) {
  // glibc keeps the unread part of its buffer between these two pointers.
  return stream->_IO_read_ptr < stream->_IO_read_end;
}

int32_t testSeconds(const char* name, int32_t standard) {
  const char* text = std::getenv(name);
  if (text == nullptr) return standard;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Text without digits, with trailing characters such as "5s", or outside 1 to `standard` falls
  // back to `standard`. With a standard of 60, "10" gives 10 and "90" gives 60.
  return end != text && *end == '\0' && value > 0 && value <= standard ? static_cast<int32_t>(value) : standard;
}

const ClientTimeLimits& clientTimeLimits() {
  // The environment is read once, at the first call; later changes to it have no effect.
  static const ClientTimeLimits limits = [] {
    return ClientTimeLimits{testSeconds("TRVtestLineSeconds", 60) * 1000,
                            testSeconds("TRVtestIdleSeconds", 30 * 60) * 1000};
  }();
  return limits;
}

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the stream to have a byte to give: 1 readable, 0 time-out, -1 error. A
// negative `ms` waits for ever.
int waitForByte(FILE* stream, int32_t ms) {
  // This must come before the poll: when one read brought in two commands, the second is already
  // in the stream's buffer and the descriptor may stay silent.
  if (streamHasBufferedInput(stream)) return 1;
  struct pollfd p = {fileno(stream), POLLIN, 0};
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int timeout = -1;
    if (ms >= 0) {
      // The time left is worked out anew from a fixed deadline, so signals that interrupt the poll
      // do not lengthen the wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    // A closed connection also counts as readable; the read that follows then returns EOF.
    return r > 0 ? 1 : r;
  }
}

}  // namespace

LineRead readCommandLine(FILE* stream, char* buffer, size_t size, int32_t idleMs, int32_t lineMs) {
  buffer[0] = '\0';
  int ready = waitForByte(stream, idleMs);
  if (ready == 0) return LineRead::kIdle;
  if (ready < 0) return LineRead::kEnd;
  auto deadline = Clock::now() + std::chrono::milliseconds(lineMs);
  auto msLeft = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The result must not go below 0, since waitForByte takes a negative time as no limit.
    return static_cast<int32_t>(left > 0 ? left : 0);
  };
  size_t n = 0;
  // One byte stays free for the closing NUL: a buffer of 8 takes at most 7 bytes. All bytes share
  // one deadline, so a client that sends them slowly one by one gains no time.
  while (n + 1 < size) {
    ready = waitForByte(stream, msLeft());
    if (ready == 0) return LineRead::kSlow;
    int c = ready > 0 ? std::getc(stream) : EOF;
    if (c == EOF) {
      // An end of input after some bytes still delivers them as a line without a line end; the
      // next call then reports kEnd.
      if (n == 0) return LineRead::kEnd;
      break;
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  if (n + 1 == size && buffer[n - 1] != '\n') {
    // A client that fills the buffer exactly must not get a second reply for the bare
    // line end behind it.
    if (waitForByte(stream, msLeft()) <= 0) return LineRead::kLine;
    int c = std::getc(stream);
    if (c == '\r' && waitForByte(stream, msLeft()) > 0) {
      int next = std::getc(stream);
      if (next != '\n' && next != EOF) std::ungetc(next, stream);
    } else if (c != '\n' && c != EOF) {
      std::ungetc(c, stream);
    }
  }
  return LineRead::kLine;
}

void removeStoredSession(const std::string& dirName) {
  std::shared_ptr<Store> store = Store::current();
  if (store) store->removeSession(dirName.c_str());
}

std::string randomAccountPassword() { return randomCapitals(8); }

bool readableByEverybody(const char* path) {
  char real[PATH_MAX];
  // Links are resolved first, so the loop below checks the directories that really lead to the
  // file.
  if (::realpath(path, real) == nullptr) return false;
  struct stat st = {};
  if (::stat(real, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IROTH) == 0) return false;
  std::string dirs(real);
  // For "/a/b/c" this checks "/a/b" and then "/a". It stops at the leading slash, so the root
  // directory is checked on its own afterwards.
  for (size_t slash = dirs.rfind('/'); slash != std::string::npos && slash > 0; slash = dirs.rfind('/', slash - 1)) {
    std::string dir = dirs.substr(0, slash);
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  if (::stat("/", &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  return true;
}
