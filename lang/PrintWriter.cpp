// PrintWriter: bounded-time writes to a duplicated descriptor.
#include "PrintWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Exception.h"
#include "TimeoutException.h"
#include "FileUtil.h"
#include "Log.h"
#include "String.h"
#include "StringBuffer.h"

// Sends bytes through a private duplicate of the given descriptor, so closing it leaves the
// caller's one open. The overloads all end in the write with offset and count, which waits for
// room with poll before each write and repeats until everything is sent or a step fails.
PrintWriter::PrintWriter(int fd) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
  if (!fd_.valid()) {
    int err = errno;
    throw new Exception("PrintWriter::PrintWriter: dup %d %s", err, errnoText(err).c_str());
  }
}

int64_t PrintWriter::write(const char* bytes, int64_t offset, int64_t count) {
  int64_t result = 0;
  const char* p = bytes + offset;
  while (count > 0) {
    struct pollfd w = {fd_.get(), POLLOUT, 0};
    int r;
    do {
      // Each wait gets a fresh 60 seconds, so a slow but steady peer can take longer in total.
      r = ::poll(&w, 1, 60 * 1000);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      int err = errno;
      // A failed poll is only traced; the write below then decides the outcome.
      theLog().trace("PrintWriter::write", "select: errno = %d <%s>", err, errnoText(err).c_str());
    } else if (r == 0) {
      throw new TimeoutException;
    }
    ssize_t n;
    do {
      n = ::write(fd_.get(), p, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int err = errno;
      theLog().trace("PrintWriter::write", "write: errno = %d <%s>", err, errnoText(err).c_str());
      return n;
    }
    if (n == 0) return 0;
    // Not a total: 100 bytes taken as 60 and 40 return 40.
    result = n;
    p += n;
    count -= n;
  }
  return result;
}

int64_t PrintWriter::write(std::string_view text) {
  return write(text.data(), 0, static_cast<int64_t>(text.size()));
}

int64_t PrintWriter::write(const char* text) { return write(std::string_view(text != nullptr ? text : "")); }
int64_t PrintWriter::write(const String& text) { return write(text.view()); }
int64_t PrintWriter::write(const StringBuffer& text) { return write(text.view()); }
