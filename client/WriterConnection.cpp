// WriterConnection: one dialogue with a server over its writer protocol.
#include "client/WriterConnection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "client/ConnectionLost.h"
#include "client/Interrupted.h"
#include "client/ServerRefusal.h"
#include "lang/FileUtil.h"

namespace {

// A server line longer than this is no protocol line; the server cuts its own
// texts far below it.
constexpr size_t kMaxReplyLine = 1 << 20;
// How long the door may take to answer before the silent way is tried.
constexpr int kDoorSeconds = 12;
// The server speaks to a silent peer after 10 seconds.
constexpr int kSilentGreetingSeconds = 25;
// The limit holds for one address, not for the whole connect: a host name that resolves to three
// addresses which stay silent costs about 45 seconds before it fails.
constexpr int kConnectSeconds = 15;

}  // namespace

std::vector<std::string> WriterConnection::Reply::hints() const {
  std::vector<std::string> out;
  for (const ReplyLine& line : lines) {
    if (line.kind == ReplyLine::Kind::kHint) out.push_back(line.text);
  }
  return out;
}

WriterConnection::WriterConnection(const Options& options)
    : options_(options), peer_(options.host + ":" + std::to_string(options.port)) {}

// The door attempt and the silent one each use a socket of their own, since the first has already
// carried the door request. The second result needs no check: without the door, `tryGreeting`
// either returns true or throws. A failed connect throws from the first attempt, so the silent way
// is not tried then.
std::unique_ptr<WriterConnection> WriterConnection::open(const Options& options) {
  std::unique_ptr<WriterConnection> connection(new WriterConnection(options));
  if (options.useDoor && connection->tryGreeting(true)) return connection;
  connection->tryGreeting(false);
  return connection;
}

// Tries the resolved addresses in order and keeps the first that connects. `fd_` is replaced only
// on success; otherwise the error of the last address tried is reported.
void WriterConnection::connectSocket() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(options_.port);
  int rc = getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    throw new ConnectionLost("cannot find the server " + options_.host + ": " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);

  int lastError = 0;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Non-blocking for the connect only, so that `poll` can limit the wait.
    Fd fd(socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd.valid()) {
      lastError = errno;
      continue;
    }
    if (connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastError = errno;
        continue;
      }
      pollfd p{fd.get(), POLLOUT, 0};
      int ready;
      do {
        // A wait cut short by a signal starts again with the full time.
        ready = poll(&p, 1, kConnectSeconds * 1000);
        if (ready < 0 && errno == EINTR) Interrupted::check();
      } while (ready < 0 && errno == EINTR);
      int soError = 0;
      socklen_t len = sizeof soError;
      if (ready == 0) {
        lastError = ETIMEDOUT;
        continue;
      }
      // A writable socket only shows that the attempt has ended; SO_ERROR tells whether it
      // succeeded.
      if (ready < 0 || getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        lastError = soError != 0 ? soError : errno;
        continue;
      }
    }
    int flags = fcntl(fd.get(), F_GETFL);
    // `sendBytes` relies on a blocking socket: with O_NONBLOCK left on, a merely full send buffer
    // would give EAGAIN at once and be taken for a server that reads nothing.
    fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    // Command lines are short; without this the system could hold one back until earlier data is
    // acknowledged.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (options_.idleSeconds > 0) {
      // A server that stops reading must not hold the client in a send for ever.
      timeval limit{options_.idleSeconds, 0};
      setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    fd_ = std::move(fd);
    // Bytes left from an earlier attempt, such as part of an HTTP answer, must not be read as the
    // start of the new greeting.
    input_.clear();
    return;
  }
  throw new ConnectionLost("cannot connect to " + peer_ + ": " + errnoText(lastError));
}

bool WriterConnection::tryGreeting(bool useDoor) {
  connectSocket();
  if (useDoor) {
    // One write, so that the whole request line reaches the web side in one piece:
    // what it has read past the method word is lost to the protocol.
    static const char kDoor[] = "TRVP\n";
    if (send(fd_.get(), kDoor, sizeof kDoor - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kDoor - 1)) {
      return false;
    }
  }
  // A door attempt that failed midway may have left INFO and HINT lines here.
  greeting_.clear();
  features_ = FeatureHints();
  bool first = true;
  std::string line;
  for (;;) {
    // The time limit is for each line, so a greeting of several lines may take longer in all.
    Read r = readLine(line, useDoor ? kDoorSeconds : kSilentGreetingSeconds);
    if (r != Read::kLine) {
      if (useDoor) return false;
      if (r == Read::kTimeout) lost("no greeting from " + peer_);
      lost(first ? "the server at " + peer_ + " closed the connection without a greeting"
                 : "connection to " + peer_ + " lost during the greeting");
    }
    ReplyLine reply = ReplyLine::parse(line);
    if (first && !(reply.kind == ReplyLine::Kind::kInfo || reply.kind == ReplyLine::Kind::kHint || reply.isFinal())) {
      // An HTTP answer: this port's web side does not hand over to the protocol.
      if (useDoor) return false;
      lost("the server at " + peer_ + " does not speak the writer protocol");
    }
    first = false;
    switch (reply.kind) {
      case ReplyLine::Kind::kInfo:
        greeting_.push_back(reply.text);
        break;
      case ReplyLine::Kind::kHint:
        features_.add(reply.text);
        break;
      case ReplyLine::Kind::kOk:
        return true;
      case ReplyLine::Kind::kError:
        // Thrown in the door attempt too: an ERR shows that the protocol was reached, so a silent
        // retry is not made.
        throw new ServerRefusal(reply.text);
      default:
        break;
    }
  }
}

// Serves lines from `input_` first and receives only when it holds no line feed. One `recv` may
// bring several lines; those after the first stay in `input_` for the next call. The deadline
// covers the whole call, however many pieces the line comes in.
WriterConnection::Read WriterConnection::readLine(std::string& line, int timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    size_t end = input_.find('\n');
    if (end != std::string::npos) {
      line.assign(input_, 0, end);
      input_.erase(0, end + 1);
      return Read::kLine;
    }
    // Reached only without a line feed in `input_`, so many short waiting lines do not count
    // against the limit.
    if (input_.size() > kMaxReplyLine) {
      throw new ConnectionLost("the server at " + peer_ + " sent a line of more than 1 MiB");
    }
    if (!fd_.valid()) return Read::kEnd;
    int waitMs = -1;
    if (timeoutSeconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Less than a millisecond left rounds to 0 and counts as a timeout. A negative value must
      // not reach `poll`, which would wait without limit.
      if (left <= 0) return Read::kTimeout;
      waitMs = static_cast<int>(left);
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = poll(&p, 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) {
        Interrupted::check();
        continue;
      }
      return Read::kEnd;
    }
    if (ready == 0) return Read::kTimeout;
    char buffer[16384];
    ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) {
      Interrupted::check();
      continue;
    }
    if (n <= 0) {
      // A last line without its line feed still counts.
      fd_.reset();
      if (!input_.empty()) {
        line = input_;
        input_.clear();
        return Read::kLine;
      }
      return Read::kEnd;
    }
    input_.append(buffer, static_cast<size_t>(n));
  }
}

// Receives at most once and never waits, keeping what it gets in `input_`. `Uploader::collect`
// calls it between chunks of file data to pick up replies early.
bool WriterConnection::lineWaiting() {
  if (input_.find('\n') != std::string::npos) return true;
  if (!fd_.valid()) return !input_.empty();
  pollfd p{fd_.get(), POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char buffer[16384];
  // The socket is blocking, so the flag is needed in case `poll` reported data that is not there
  // after all.
  ssize_t n = recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    input_.append(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    // Let the next read report the end.
    return true;
  }
  return input_.find('\n') != std::string::npos;
}

WriterConnection::Poll WriterConnection::pollLine(ReplyLine& line, int timeoutMs, int alsoFd) {
  for (;;) {
    size_t end = input_.find('\n');
    if (end != std::string::npos || (!fd_.valid() && !input_.empty())) {
      // A last line without its line feed still counts.
      line = ReplyLine::parse(std::string_view(input_).substr(0, end));
      // Without a line feed `end` is npos, and `end + 1` would wrap to 0 and erase nothing.
      input_.erase(0, end == std::string::npos ? input_.size() : end + 1);
      return Poll::kLine;
    }
    if (input_.size() > kMaxReplyLine) {
      throw new ConnectionLost("the server at " + peer_ + " sent a line of more than 1 MiB");
    }
    if (!fd_.valid()) lost("connection to " + peer_ + " lost");
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {alsoFd, POLLIN, 0}};
    // The full `timeoutMs` applies again after each incomplete piece of a line, so a call can last
    // longer than that.
    int ready = poll(p, alsoFd >= 0 ? 2 : 1, timeoutMs);
    if (ready <= 0) {
      if (ready < 0 && errno != EINTR) lost("connection to " + peer_ + " lost");
      return Poll::kNone;
    }
    // Something is ready and it is not the server, so it is `alsoFd`; its hang-up is reported as
    // input too.
    if (p[0].revents == 0) return Poll::kInput;
    char buffer[16384];
    ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return Poll::kNone;
    if (n <= 0) {
      fd_.reset();
      // The next round hands out an unfinished last line first, and only then reports the loss.
      continue;
    }
    input_.append(buffer, static_cast<size_t>(n));
    // Half a server line must not hold up the user's input; it stays in `input_` until a later
    // call completes it.
    if (input_.find('\n') == std::string::npos && alsoFd >= 0 && (p[1].revents & POLLIN) != 0) return Poll::kInput;
  }
}

// Closes the socket before throwing, so that a later send fails at once.
void WriterConnection::lost(const std::string& what) {
  fd_.reset();
  throw new ConnectionLost(what);
}

void WriterConnection::lostWhileSending(int err) {
  // The server may have said why it hung up; its last words are worth more than
  // the system's error text.
  std::string said;
  std::string line;
  // Waits up to 2 seconds for each line; of several ERR lines the last is kept.
  while (fd_.valid() && readLine(line, 2) == Read::kLine) {
    ReplyLine reply = ReplyLine::parse(line);
    if (reply.kind == ReplyLine::Kind::kError) said = reply.text;
  }
  std::string what = "connection to " + peer_ + " lost while sending (" + errnoText(err) + ")";
  if (!said.empty()) what += "; the server said: " + said;
  lost(what);
}

void WriterConnection::sendLine(const std::string& line) {
  // A line feed inside the line would make two commands of it, and replies would no longer match
  // the commands `Uploader` has pending. The explicit length 3 makes the NUL part of the search
  // set. A line of 1022 bytes passes, one of 1023 does not.
  if (line.size() > kMaxLine || line.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
    throw new Exception("internal error: unsendable command line");
  }
  std::string out = line + "\n";
  sendBytes(out.data(), out.size());
}

void WriterConnection::sendBytes(const char* data, size_t length) {
  if (!fd_.valid()) lost("connection to " + peer_ + " lost");
  while (length > 0) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by default
    // ends the process, and the error branch below would not be reached.
    ssize_t n = send(fd_.get(), data, length, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        Interrupted::check();
        continue;
      }
      // On a blocking socket this means that the SO_SNDTIMEO set in `connectSocket` ran out.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        lost("the server at " + peer_ + " took no data for " + std::to_string(options_.idleSeconds) + " seconds");
      }
      lostWhileSending(errno);
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// Reads exactly one reply, so it must be called once for each command sent, in the order of
// sending. The idle limit starts anew with each line: a long command may run past it as long as
// lines keep coming.
WriterConnection::Reply WriterConnection::readReply(const LineHandler& onLine) {
  Reply reply;
  std::string line;
  for (;;) {
    Read r = readLine(line, options_.idleSeconds);
    if (r == Read::kTimeout) {
      lost("no answer from " + peer_ + " within " + std::to_string(options_.idleSeconds) + " seconds");
    }
    if (r == Read::kEnd) lost("connection to " + peer_ + " lost");
    ReplyLine parsed = ReplyLine::parse(line);
    if (parsed.isFinal()) {
      // This client never sends an empty line; such an answer belongs to the line
      // end of the door request, should the web side have left it unread.
      if (parsed.kind == ReplyLine::Kind::kError && parsed.text == "empty command") continue;
      reply.final = std::move(parsed);
      return reply;
    }
    // Called before the line is moved into the reply. If the handler throws, the rest of the reply
    // stays unread on the connection.
    if (onLine) onLine(parsed);
    reply.lines.push_back(std::move(parsed));
  }
}

// Fits only when no earlier command still awaits its reply; otherwise that older reply would be
// returned here.
WriterConnection::Reply WriterConnection::callChecked(const std::string& line, const LineHandler& onLine) {
  sendLine(line);
  return readReply(onLine);
}

WriterConnection::Reply WriterConnection::call(const std::string& line, const LineHandler& onLine) {
  Reply reply = callChecked(line, onLine);
  // By now the reply has been read to its final line, so the connection is in step for another
  // command after the throw.
  if (!reply.ok()) throw new ServerRefusal(reply.final.text);
  return reply;
}
