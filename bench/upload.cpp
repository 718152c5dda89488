// Upload throughput: a file sent over a real TCP connection on 127.0.0.1, stored
// once by a plain copy loop (read 16 KiB, write) and once through a session of the
// spool store, which adds the space accounting of every chunk.
//
//     bench_upload [directory [megabytes [rounds]]]
//
// The directory (default /tmp) holds the spool; it should lie on the file system
// whose speed matters.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/Exception.h"
#include "proc/Queue.h"
#include "proc/Requester.h"
#include "store/Session.h"
#include "store/Store.h"

namespace {

// The least a Requester has to offer so that storeCopy can open a session without a server: fixed
// identity, and a wait that returns 0 at once.
class BenchConnection : public Requester {
 public:
  int32_t requestNumber() const override { return 1; }
  int waitForService(Queue&, int32_t, int32_t) override { return 0; }
  const char* requesterUser() const override { return "bench"; }
  const char* requesterHost() const override { return "127.0.0.1"; }
};

// A connected TCP pair on the loopback: `server` is the accepted end, read as the
// connection's input stream; a thread sends `bytes` into the other end.
class Upload {
 public:
  // When the constructor returns, the connection stands and the sender is already filling the
  // socket buffers. Both copies create their Upload before starting the clock, so they have the
  // same head start.
  explicit Upload(int64_t bytes) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose; getsockname puts the number into `addr` for the sender.
    // Listening comes before the thread starts, so its connect can succeed even ahead of the
    // accept.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    // `addr` is captured by value because the thread outlives this constructor and its local
    // variables.
    sender_ = std::thread([addr, bytes]() {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
      }
      std::vector<char> block(65536);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13);
      for (int64_t left = bytes; left > 0;) {
        // The last send is cut to what is left, and a partial send only lowers `left` by what was
        // taken.
        ssize_t n = ::send(fd, block.data(), static_cast<size_t>(std::min<int64_t>(left, 65536)), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= n;
      }
      ::close(fd);
    });
    int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    // The stream takes over the descriptor, so the fclose in the destructor closes the socket as
    // well.
    stream = ::fdopen(server, "r");
  }
  // An object owns its thread and its stream; a copy would close the stream twice.
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;
  ~Upload() {
    // Joining waits for the sender, so `stream` has to be read to its end first; with full socket
    // buffers the thread would stay in send.
    sender_.join();
    std::fclose(stream);
  }

  FILE* stream = nullptr;

 private:
  std::thread sender_;
};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reference time: fread and write in a loop, without any accounting.
double plainCopy(const std::string& dir, int64_t bytes) {
  Upload upload(bytes);
  std::string path = dir + "/plain-copy";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The chunk size comes from Session, which keeps this loop comparable with the store's upload.
  std::vector<char> chunk(Session::kChunkSize);
  auto start = std::chrono::steady_clock::now();
  for (int64_t left = bytes; left > 0;) {
    size_t got = std::fread(chunk.data(), 1, static_cast<size_t>(std::min<int64_t>(left, Session::kChunkSize)),
                            upload.stream);
    if (got == 0) break;
    // write may take only part of a chunk; `done` marks where the next call goes on.
    for (size_t done = 0; done < got;) {
      ssize_t n = ::write(fd, chunk.data() + done, got - done);
      if (n <= 0) {
        std::perror("write");
        std::exit(1);
      }
      done += static_cast<size_t>(n);
    }
    left -= static_cast<int64_t>(got);
  }
  ::close(fd);
  // Taken after the close but before the unlink, so the removal of the file is not measured.
  double s = seconds(start);
  ::unlink(path.c_str());
  return s;
}

// The same transfer through a fresh Store and session. Only putFile is timed, not the opening or
// the removal of the session.
double storeCopy(const std::string& spool, int64_t bytes) {
  StoreSettings settings;
  settings.spoolDir = spool;
  // 16 MiB more than the file needs: 512 MiB give a session limit of 528 and a spool limit of
  // 1056. Even 2000 MiB lead to just 2016 and 4032.
  settings.maxMBytesPerSession = static_cast<int32_t>(bytes / 1048576 + 16);
  settings.maxMBytesInSpoolDir = settings.maxMBytesPerSession * 2;
  settings.reservedMBytes = 0;
  auto store = std::make_shared<Store>(settings);
  BenchConnection connection;
  auto session = store->openSession(connection, "bench", "upload", true);
  Upload upload(bytes);
  auto start = std::chrono::steady_clock::now();
  session->putFile("file", upload.stream, static_cast<int32_t>(bytes), 0644, 0);
  double s = seconds(start);
  // Gives up this function's reference before the store is asked to remove the session, so that
  // every round starts without the previous file.
  session.reset();
  store->removeSession("bench-upload");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  int64_t megabytes = argc > 2 ? std::atoll(argv[2]) : 512;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  // The upper bound keeps the size within the int32_t that storeCopy passes to putFile: 2000 MiB
  // are 2097152000 bytes, below 2147483647.
  if (megabytes <= 0 || megabytes > 2000 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [directory [megabytes (1-2000) [rounds]]]\n", argv[0]);
    return 2;
  }
  char pattern[4096];
  // mkdtemp replaces the X characters in place, hence a writable array instead of a string
  // constant.
  std::snprintf(pattern, sizeof pattern, "%s/trv-bench-XXXXXX", dir.c_str());
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string spool = pattern;
  int64_t bytes = megabytes * 1048576;
  std::printf("upload of %lld MB over 127.0.0.1 into %s, %d rounds\n", static_cast<long long>(megabytes),
              spool.c_str(), rounds);
  // Start values far above any real time, so that the first round replaces both.
  double bestPlain = 1e9, bestStore = 1e9;
  try {
    for (int i = 0; i < rounds; ++i) {
      // Both ways run in every round, so a slow phase of the machine tends to affect both.
      double p = plainCopy(spool, bytes);
      double s = storeCopy(spool, bytes);
      std::printf("round %d: plain copy %8.1f MB/s   store putFile %8.1f MB/s\n", i + 1, megabytes / p,
                  megabytes / s);
      bestPlain = std::min(bestPlain, p);
      bestStore = std::min(bestStore, s);
    }
  } catch (Exception* e) {
    // Exceptions arrive here as pointers; the unique_ptr frees the object after its text is
    // printed.
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "failed: %s\n", owned->text());
    Store::removeTree(spool, false);
    return 1;
  }
  // The last figure divides times, which gives the ratio of speeds: 2.0 s for the plain copy and
  // 2.5 s for the store print 0.80, the store reaching 80 % of the plain speed.
  std::printf("best: plain copy %.1f MB/s, store putFile %.1f MB/s, store/plain %.2f\n", megabytes / bestPlain,
              megabytes / bestStore, bestPlain / bestStore);
  Store::removeTree(spool, false);
  return 0;
}
