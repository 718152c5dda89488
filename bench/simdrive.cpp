// Throughput of the simulated drives at full speed: an image piped into
// cdrecord-dummy as the server writes on the fly, an image file written by
// growisofs-dummy, and growisofs-dummy running mkisofs on a tree, against cat
// storing the same bytes and mkisofs alone writing to /dev/null, in the same run.
//
//     bench_simdrive [megabytes [directory]]   (defaults: 700, /tmp)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BuildSettings.h"

namespace {

// Seconds one shell command line takes; negative when it fails.
double timed(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return rc == 0 ? seconds : -1;
}

void report(const char* what, long long megabytes, double seconds) {
  if (seconds < 0)
    std::printf("%-34s failed\n", what);
  else
    std::printf("%-34s %7.2f s  %7.0f MB/s\n", what, seconds, static_cast<double>(megabytes) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  long long megabytes = argc > 1 ? std::atoll(argv[1]) : 700;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  if (megabytes <= 0 || megabytes > 4000) {
    std::fprintf(stderr, "usage: bench_simdrive [megabytes (1..4000) [directory]]\n");
    return 2;
  }
  std::string dir = base + "/trv-bench-simdrive-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string bin = std::string(TRV_BINARY_DIR) + "/bin/";
  ::setenv("TRVsimulationDir", (dir + "/sim").c_str(), 1);
  long long bytes = megabytes * 1024 * 1024;
  long long blocks = bytes / 2048;
  std::string feed = "head -c " + std::to_string(bytes) + " /dev/zero";
  std::string quiet = " >/dev/null 2>&1";
  bool ready = std::system((bin + "TRVsimctl add cd cdwriter" + quiet).c_str()) == 0 &&
               std::system((bin + "TRVsimctl add dvd dvdwriter" + quiet).c_str()) == 0 &&
               std::system(("truncate -s " + std::to_string(bytes) + " " + dir + "/image.iso").c_str()) == 0 &&
               std::system(("mkdir " + dir + "/tree && truncate -s " + std::to_string(bytes) + " " + dir +
                            "/tree/big.bin").c_str()) == 0;
  if (!ready) {
    std::fprintf(stderr, "cannot set up the simulated drives in %s\n", dir.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }

  std::printf("%lld MB through the simulated drives\n", megabytes);
  report("cat from a pipe into a file", megabytes, timed(feed + " | cat > " + dir + "/copy"));
  std::filesystem::remove(dir + "/copy");
  // A disc that holds the whole image, written the way the server writes on the fly.
  std::system((bin + "TRVsimctl insert cd CD-R capacity=" + std::to_string(blocks + 20000) + quiet).c_str());
  report("cdrecord-dummy from a pipe", megabytes,
         timed(feed + " | " + bin + "cdrecord-dummy dev=0,0,0 gracetime=0 -waiti tsize=" + std::to_string(blocks) +
               "s -data -" + quiet));
  std::system((bin + "TRVsimctl insert dvd DVD+R" + quiet).c_str());
  report("growisofs-dummy from an image", megabytes,
         timed(bin + "growisofs-dummy -Z /dev/scd1=" + dir + "/image.iso -use-the-force-luke=notray" + quiet));
  report("mkisofs alone to /dev/null", megabytes, timed("mkisofs -quiet -R " + dir + "/tree >/dev/null 2>&1"));
  std::system((bin + "TRVsimctl insert dvd DVD+R" + quiet).c_str());
  report("growisofs-dummy running mkisofs", megabytes,
         timed("MKISOFS=mkisofs " + bin + "growisofs-dummy -Z /dev/scd1 -use-the-force-luke=notray -quiet -R " + dir +
               "/tree" + quiet));
  std::filesystem::remove_all(dir);
  return 0;
}
