// Tests of moving written data from a drive tool's input onto its medium file.
#include "sim/SimIo.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lang/Fd.h"

namespace {

// Checks that SimIo::moveAt copies bytes from a pipe, a file and a socket to a given offset of an
// output file, and that it reports an output it cannot write. Each test builds its files in a
// directory made by SetUp and removed by TearDown, and compares what readFile gets back with
// generated bytes.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // Keeps bits 24 to 31 of the product: i = 1 gives 0x9E, i = 2 gives 0x3C. Neighbouring bytes
  // differ, so data stored at a shifted offset does not compare equal.
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 2654435761u >> 24);
  return s;
}

std::string readFile(int fd, int64_t offset, size_t n) {
  std::string s(n, '\0');
  EXPECT_TRUE(SimIo::readAt(fd, s.data(), n, offset));
  return s;
}

class SimIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/trv-simio-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  Fd file(const std::string& name, const std::string& content) {
    Fd fd(::open((dir_ + "/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    EXPECT_TRUE(SimIo::writeAt(fd.get(), content.data(), content.size(), 0));
    return fd;
  }

  std::string dir_;
};

// A pipe goes by splice, a file by copy_file_range, a socket through the buffer; each
// lands at the offset, stops at the end of the input, and leaves the input where the
// next chunk begins.
TEST_F(SimIoTest, MoveStoresTheInputAtTheOffsetFromEveryKindOfInput) {
  const std::string data = pattern(3 * 1024 * 1024 + 100);  // more than a pipe holds
  const size_t first = 1024 * 1024 + 7;
  enum Kind { kPipe, kFile, kSocket };
  for (Kind kind : {kPipe, kFile, kSocket}) {
    SCOPED_TRACE(kind);
    Fd medium = file("medium", std::string(8192, 'z'));
    Fd in, writeEnd;
    int64_t position = 0;
    int64_t* inOffset = nullptr;
    if (kind == kFile) {
      in = file("image", "head" + data);
      // Starts behind the four bytes of "head", which must not reach the medium.
      position = 4;
      inOffset = &position;
    } else {
      int ends[2];
      ASSERT_EQ(kind == kPipe ? ::pipe2(ends, O_CLOEXEC) : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      in.reset(ends[0]);
      writeEnd.reset(ends[1]);
    }
    // Writing has to run beside moveAt, because a write blocks once the pipe or socket is full.
    std::thread feeder([&] {
      if (!writeEnd.valid()) return;
      for (size_t done = 0; done < data.size();) {
        ssize_t w = ::write(writeEnd.get(), data.data() + done, data.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      // Closing the last write end is what gives the reader its end of input; without it the
      // second moveAt would wait for more.
      writeEnd.reset();
    });
    ssize_t a = SimIo::moveAt(in.get(), inOffset, medium.get(), 4096, first);
    // Asks for all 3145828 bytes although only 2097245 are left after the first 1048583, so the
    // call has to meet the end of the input.
    ssize_t b = SimIo::moveAt(in.get(), inOffset, medium.get(), 4096 + static_cast<int64_t>(first), data.size());
    feeder.join();
    EXPECT_EQ(a, static_cast<ssize_t>(first));
    EXPECT_EQ(b, static_cast<ssize_t>(data.size() - first)) << "stops short only at the end of the input";
    if (inOffset != nullptr) {
      EXPECT_EQ(position, static_cast<int64_t>(4 + data.size()));
    }
    EXPECT_EQ(readFile(medium.get(), 0, 4096), std::string(4096, 'z')) << "nothing before the offset changes";
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(readFile(medium.get(), 4096, data.size()) == data);
  }
}

TEST_F(SimIoTest, MoveFailsOnAnOutputItCannotWrite) {
  Fd image = file("image", pattern(10000));
  // The descriptor's access mode makes the write fail, whatever the file's permissions or the user
  // running the test.
  Fd readOnly(::open((dir_ + "/image").c_str(), O_RDONLY | O_CLOEXEC));
  int64_t position = 0;
  EXPECT_EQ(SimIo::moveAt(image.get(), &position, readOnly.get(), 0, 10000), -1);
}

}  // namespace
