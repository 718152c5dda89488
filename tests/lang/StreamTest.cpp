// Tests of the byte streams, the line reader, the writer and the sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/BufferedInputStream.h"
#include "lang/Exception.h"
#include "lang/FileUtil.h"
#include "lang/LineReader.h"
#include "lang/PrintWriter.h"
#include "lang/ServerSocket.h"
#include "lang/Socket.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace fs = std::filesystem;

namespace {

// A pipe whose write end is fed with `bytes` and then closed.
class FedPipe {
 public:
  // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow.
  explicit FedPipe(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    readEnd_ = fds[0];
    // Writing needs a thread of its own: a pipe holds a limited number of bytes, so a long input
    // would block here before the test could read any of it. The bytes are captured by value, so
    // the thread does not depend on the caller's string.
    writer_ = std::thread([fd = fds[1], bytes] {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
  }
  // The writer is joined before the read end is closed, since writing to a pipe without a reader
  // raises SIGPIPE. A test must therefore read so much that the rest fits into the pipe, or the
  // join does not return.
  ~FedPipe() {
    writer_.join();
    ::close(readEnd_);
  }
  int fd() const { return readEnd_; }

 private:
  int readEnd_;
  std::thread writer_;
};

// Reads until a null pointer marks the end. Each line is copied at once, so the result does not
// depend on how long the reader keeps its pointer valid.
std::vector<std::string> allLines(LineReader& reader) {
  std::vector<std::string> lines;
  while (const char* line = reader.readLine(5)) lines.emplace_back(line);
  return lines;
}

TEST(BufferedInput, ByteFFIsNotTheEndMark) {
  // The length is given because the zero byte would otherwise end the string. Read as a signed
  // char, 0xff would be -1 and look like the end of the stream.
  FedPipe pipe(std::string("\xff\x00z", 3));
  BufferedInputStream in(pipe.fd());
  EXPECT_EQ(in.read(), 255);
  EXPECT_EQ(in.read(), 0);
  EXPECT_EQ(in.read(), 'z');
  EXPECT_EQ(in.read(), -1);
}

TEST(BufferedInput, ResetWithinAndBeyondTheLimit) {
  FedPipe pipe(std::string(10000, 'a') + "b");
  BufferedInputStream in(pipe.fd(), 16);
  in.read();
  // The mark stands after the first byte and is good for 4 more. Three reads stay within it, so
  // reset goes back 3; six reads exceed it, so reset reports 6 without moving and drops the mark.
  in.mark(4);
  for (int i = 0; i < 3; ++i) in.read();
  EXPECT_EQ(in.reset(), 3);  // back to the mark
  for (int i = 0; i < 6; ++i) in.read();
  EXPECT_EQ(in.reset(), 6);  // past the limit: the mark is gone, the position stays
  EXPECT_EQ(in.reset(), 0);  // no mark any more
  int last = 0, c;
  while ((c = in.read()) != -1) last = c;
  // The stream still runs to its true last byte after the failed reset.
  EXPECT_EQ(last, 'b');
}

TEST(BufferedInput, BlockReadsTakeBufferedBytesFirst) {
  FedPipe pipe("hello world");
  BufferedInputStream in(pipe.fd());
  // This read may already fetch more than one byte into the buffer; the block reads must hand
  // those out before they turn to the pipe.
  EXPECT_EQ(in.read(), 'h');
  char out[64];
  std::string rest;
  // A block read may return fewer bytes than asked for, so the pieces are collected until 0 or
  // less comes back.
  for (int64_t n; (n = in.read(out, sizeof out)) > 0;) rest.append(out, static_cast<size_t>(n));
  EXPECT_EQ(rest, "ello world");
}

TEST(LineReaderCases, LineEndsAndPieces) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  // Empty lines are not reported, and a run of backspaces ends a line just as a carriage return
  // does: "50%", three backspaces and "51%" give two lines.
  const Case cases[] = {
      {"crlf is one end", "a\r\nb\n", {"a", "b"}},
      {"two newlines end one line", "a\n\nb", {"a", "b"}},
      {"carriage return alone", "10%\r20%\r", {"10%", "20%"}},
      {"backspaces rewrite progress", "50%\b\b\b51%\n", {"50%", "51%"}},
      {"no end at eof", "tail", {"tail"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    FedPipe pipe(c.input);
    LineReader reader(pipe.fd());
    EXPECT_EQ(allLines(reader), c.lines) << c.name;
  }
}

TEST(LineReaderCases, LongOutputComesInPiecesOf4096) {
  FedPipe pipe(std::string(5000, 'x'));
  LineReader reader(pipe.fd());
  auto lines = allLines(reader);
  // 5000 bytes without a line end give one piece of 4096 and, at the end of the stream, the
  // remaining 904.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 4096u);
  EXPECT_EQ(lines[1].size(), 904u);
}

TEST(LineReaderCases, TimeoutWhenNothingArrives) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end stays open in this process, so the reader meets silence and not the end of the
  // stream.
  LineReader reader(fds[0]);
  EXPECT_EQ(thrownMessage([&] { reader.readLine(1); }), "timeout");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Files, CreateParentDirectoriesStopsBeforeTheLastName) {
  TempDir temp("/tmp/trvdirs.");
  const std::string& root = temp.path();
  createParentDirectories((root + "/a/b/file").c_str());
  EXPECT_TRUE(fs::is_directory(root + "/a/b"));
  EXPECT_FALSE(fs::exists(root + "/a/b/file"));
  struct stat st;
  ASSERT_EQ(::stat((root + "/a").c_str(), &st), 0);
  // Directories made on the way are open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, SkipBytesStopsAtEnd) {
  FILE* f = std::tmpfile();
  std::string data(40000, 'q');
  data += "END";
  std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  // After exactly 40000 bytes the next read must give the marker; one byte too few or too many
  // would show in the comparison.
  skipBytes(f, 40000);
  char tail[4] = {};
  EXPECT_EQ(std::fread(tail, 1, 3, f), 3u);
  EXPECT_STREQ(tail, "END");
  skipBytes(f, 1000000);  // past the end: returns
  EXPECT_TRUE(std::feof(f));
  std::fclose(f);
}

// Connects to the loopback address; the caller closes the descriptor.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// The port field stays 0, which makes the kernel choose a port at bind; getsockname then tells
// which one it was.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(Sockets, AcceptWriteAndOrderlyClose) {
  int port = freePort();
  ServerSocket listener(port, 5);
  // Connecting before accept works in one thread because the kernel completes the connection for a
  // listening socket and queues it.
  int client = connectTo(port);
  std::unique_ptr<Socket> accepted(listener.accept());
  EXPECT_EQ(accepted->getPeerAddress().str(), "127.0.0.1");
  {
    PrintWriter out(accepted->getFd());
    EXPECT_EQ(out.write("reply\n"), 6);
  }
  ::shutdown(client, SHUT_WR);  // the peer is done: close must not wait 10 seconds
  auto before = std::chrono::steady_clock::now();
  accepted->close();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  char buffer[16];
  // The reply was sent before the close and must still be readable afterwards, followed by a
  // normal end instead of a reset.
  EXPECT_EQ(::read(client, buffer, sizeof buffer), 6);
  EXPECT_EQ(::read(client, buffer, sizeof buffer), 0);  // orderly end of stream
  ::close(client);
}

TEST(Sockets, BindGivesUpAfterItsAttempts) {
  int port = freePort();
  ServerSocket first(port, 1);
  // The first listener still holds the port, so both attempts of the second fail and the exception
  // comes out of its constructor.
  EXPECT_EQ(thrownMessage([&] { ServerSocket second(port, 2); }), "cannot bind socket to port " + std::to_string(port));
  ::close(first.fd());
}

TEST(Sockets, WaitForInputSeesBufferedAndArrivingBytes) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  BufferedInputStream in(fds[0]);
  EXPECT_FALSE(in.waitForInput(50));
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  EXPECT_TRUE(in.waitForInput(1000));
  EXPECT_EQ(in.read(), 'a');
  // Even with a wait of 0 the buffer must count as input: once both bytes were fetched by the read
  // before, the descriptor itself has nothing left to report.
  EXPECT_TRUE(in.waitForInput(0));  // "b" is buffered
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
