// Verify throughput: TRVverify-dummy comparing a data session (a tree of large and
// small files) with the simulated disc it was written to, against `cmp` of the
// session's image file with the disc's medium file, in the same run. Both read the
// same number of bytes; each is timed three times after a warm-up, and the best
// time counts, so that both find the page cache alike.
//
//     bench_verify [megabytes [directory]]   (defaults: 700, /tmp)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BuildSettings.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench_verify: %s\n", text.c_str());
  std::exit(1);
}

// Runs `argv` with its output thrown away; its exit status and the seconds it took.
int run(const std::vector<std::string>& argv, const std::string& simDir, double* seconds) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TRVsimulationDir", simDir.c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void fill(const std::string& path, int64_t bytes, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> buf(1 << 17);
  uint64_t x = seed | 1;
  for (int64_t done = 0; done < bytes;) {
    for (uint64_t& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    int64_t n = std::min<int64_t>(bytes - done, static_cast<int64_t>(buf.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(buf.data()), n);
    done += n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 700;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  if (megabytes < 20) die("give at least 20 megabytes");
  std::string work = base + "/bench-verify-" + std::to_string(::getpid());
  std::string tree = work + "/tree", simDir = work + "/sim", image = work + "/session.iso";
  fs::create_directories(tree + "/small");
  fs::create_directories(simDir);

  // Nine tenths in a few large files, the rest in 4 KiB to 256 KiB files.
  int64_t total = megabytes << 20;
  int64_t large = total * 9 / 10;
  for (int i = 0; i < 7; ++i) fill(tree + "/large-" + std::to_string(i) + ".bin", large / 7, 1000 + i);
  int64_t small = 0;
  int files = 7;
  for (int i = 0; small < total - large; ++i, ++files) {
    int64_t size = 4096 << (i % 7);
    fill(tree + "/small/file-" + std::to_string(i), size, 7 + i);
    small += size;
  }

  std::string bin = std::string(TRV_BINARY_DIR) + "/bin/";
  double s = 0;
  std::string mkisofs = "cd '" + tree + "' && mkisofs -quiet -joliet -rational-rock -follow-links "
                        "-full-iso9660-filenames -o '" + image + "' .";
  if (run({"/bin/sh", "-c", mkisofs}, simDir, &s) != 0) die("mkisofs failed");
  if (run({bin + "TRVsimctl", "add", "w1", "dvdwriter"}, simDir, &s) != 0 ||
      run({bin + "TRVsimctl", "insert", "w1", "DVD-R", "written", "image=" + image}, simDir, &s) != 0)
    die("cannot make the simulated disc");
  std::string medium = simDir + "/w1/medium";
  double bytes = static_cast<double>(fs::file_size(image));

  std::vector<std::string> verify = {bin + "TRVverify-dummy", tree, "/dev/scd0"};
  std::vector<std::string> cmp = {"cmp", image, medium};
  if (run(verify, simDir, &s) != 0) die("the verify found differences");
  if (run(cmp, simDir, &s) != 0) die("cmp found differences");
  double bestVerify = 1e9, bestCmp = 1e9;
  for (int round = 0; round < 3; ++round) {
    run(cmp, simDir, &s);
    bestCmp = std::min(bestCmp, s);
    run(verify, simDir, &s);
    bestVerify = std::min(bestVerify, s);
  }
  double verifyRate = bytes / bestVerify / 1e6, cmpRate = bytes / bestCmp / 1e6;
  std::printf("session: %.0f MB in %d files\n", bytes / 1e6, files);
  std::printf("TRVverify-dummy: %.2f s, %.0f MB/s\n", bestVerify, verifyRate);
  std::printf("cmp:             %.2f s, %.0f MB/s\n", bestCmp, cmpRate);
  std::printf("ratio: %.2f (goal at least 0.9)\n", verifyRate / cmpRate);
  fs::remove_all(work);
  return 0;
}
