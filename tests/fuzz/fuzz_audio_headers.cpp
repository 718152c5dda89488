// Feeds arbitrary bytes to the WAV, MPEG audio and Ogg Vorbis header readers: any
// input must end in a header or a clean Exception, never a crash or a hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lang/Exception.h"
#include "store/AudioHeaders.h"

namespace {

// A file of the input's bytes that lives in memory only, so that the readers see a
// real descriptor with a real size, as they do for files of the export directory.
int memoryFile(const uint8_t* data, size_t size) {
  int fd = memfd_create("audio-header", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return fd;
}

template <typename Inspect>
void inspect(int fd, Inspect inspector) {
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  try {
    inspector(fd);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memoryFile(data, size);
  if (fd < 0) return 0;
  inspect(fd, [](int f) { (void)AudioHeaders::inspectWAV(f); });
  inspect(fd, [](int f) { (void)AudioHeaders::inspectMP3(f); });
  inspect(fd, [](int f) { (void)AudioHeaders::inspectOgg(f); });
  close(fd);
  return 0;
}
