// Fuzz harness of the session info file: any bytes in TRVserver.info read as three
// counters that are never negative, and a file that is marked open, damaged or cut
// short is replaced by the count of the (empty) session directory.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lang/Exception.h"
#include "store/Session.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

const std::string& sessionDir() {
  static const std::string dir = [] {
    char path[] = "/tmp/fuzz_session_info.XXXXXX";
    require(::mkdtemp(path) != nullptr);
    return std::string(path);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string info = sessionDir() + "/" + Session::kInfoFile;
  FILE* file = std::fopen(info.c_str(), "wb");
  require(file != nullptr);
  require(std::fwrite(data, 1, size, file) == size);
  std::fclose(file);
  SessionCounts counts;
  try {
    counts = Session::readInfo(sessionDir());
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    std::abort();  // the file exists and can be opened
  }
  require(counts.files >= 0 && counts.tracks >= 0 && counts.sizeInKBytes >= 0);
  // Text that marks the session open may only give the empty directory's count.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.rfind("open=1\n", 0) == 0) require(counts.files == 0 && counts.tracks == 0 && counts.sizeInKBytes == 0);
  return 0;
}
