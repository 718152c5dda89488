// Burn throughput of the whole server: an on-the-fly burn of a data session to a
// simulated drive at full speed, for one large file and for many small ones, against
// mkisofs alone writing the same tree to /dev/null in the same run. Also the time from
// "burnSession" to "cdrecord started" against one "mkisofs -print-size" of the tree,
// and the server's CPU time per burned GB. The writing time starts after cdrecord's
// grace time, a configured pause; the image into a pipe and into a file show what
// the two hops of the chain cost without any drive. Then a DVD session of 4.3 GB on
// the fly through growisofs (sizes beyond 32 bits all the way), against mkisofs alone.
//
//     bench_burn [megabytes [small-files [dvd-megabytes]]]   (defaults: 700, 50000, 4400;
//                                                           0 DVD megabytes skip the DVD)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ProtocolClient.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Thrown, so that the installation and its server are taken down on the way out.
struct Failure {
  std::string text;
};

[[noreturn]] void die(const std::string& text) { throw Failure{text}; }

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// User and system CPU seconds of process `pid` so far.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Fills `dir` with `files` files of `bytes` bytes in all, in folders of 1000.
void makeTree(const std::string& dir, int64_t bytes, int files) {
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 2654435761u >> 24);
  int64_t each = bytes / files;
  for (int f = 0; f < files; f++) {
    std::string folder = dir + "/d" + std::to_string(f / 1000);
    if (f % 1000 == 0) fs::create_directories(folder);
    std::ofstream out(folder + "/f" + std::to_string(f) + ".bin", std::ios::binary);
    for (int64_t left = each; left > 0;) {
      int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
      out.write(block.data() + (f % 7), n);
      left -= n;
    }
  }
}

const int kRuns = 3;

// The shortest of kRuns calls of `once`.
template <typename F>
double best(F once) {
  double shortest = once();
  for (int i = 1; i < kRuns; i++) shortest = std::min(shortest, once());
  return shortest;
}

double run(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) die("failed: " + command);
  return seconds(start, Clock::now());
}

struct Figures {
  double mkisofsAlone = 0;  // seconds for the image to /dev/null
  double mkisofsToFile = 0; // seconds for the image into a file
  double printSize = 0;     // seconds for one -print-size
  double toStarted = 0;     // burnSession to "cdrecord started"
  double grace = 0;         // cdrecord's grace time, the pause before it writes
  double writing = 0;       // the end of the grace time to the final OK
  double serverCpu = 0;     // CPU seconds of the server during the burn
  double chainAlone = 0;    // mkisofs piped into the simulated drive, without the server
  double mkisofsToPipe = 0; // seconds for the image into a pipe read by cat to /dev/null
  int64_t bytes = 0;
};

Figures measure(int64_t megabytes, int files) {
  TestInstallation inst;
  if (inst.simctl("add w1 cdwriter").find("rror") != std::string::npos) die("TRVsimctl failed");
  inst.writeSimulatedConfig(
      "imageOnTheFly = on\nwriteProtection = off\nejectOnReservation = off\nejectOnDone = off\nmaxMBytesPerSession = "
      "100000\nmaxMBytesInSpoolDir = 200000\n",
      {.cdrdao = false, .verify = false, .dvd = false});
  // Room for the image whatever its overhead.
  inst.simctl("insert w1 CD-R blank capacity=" + std::to_string(megabytes * 512 * 2 + 100000));
  ServerProcess server(inst);
  if (!server.listening()) die("server did not start:\n" + server.output());
  ProtocolClient client(inst.port);
  if (!client.connected() || ProtocolClient::last(client.greeting()) != "OK connected") die("no greeting");
  client.command("setProtocol 4");
  // A session with one uploaded file; its data track, which no earlier session used.
  auto openSession = [&]() -> std::string {
    client.command("newSession bench");
    client.command("setRockRidge");
    client.command("setJoliet");
    client.command("setCloseCD");
    client.sendLine("putFile first 1 644 0");
    client.sendBytes("x");
    client.readReply();
    for (const auto& session : fs::directory_iterator(inst.spoolDir)) {
      for (const auto& entry : fs::directory_iterator(session.path())) {
        if (entry.is_directory() && entry.path().filename().string().rfind("track", 0) == 0)
          return entry.path().string();
      }
    }
    die("no data track in the spool");
  };
  // The tree is made once beside the spool and linked into each session's track, as
  // fast as the disk allows, so that only the burn is timed.
  std::string master = inst.root + "/tree";
  auto linkTree = [&](const std::string& track) {
    if (std::system(("cp -al '" + master + "'/* '" + track + "'/").c_str()) != 0) die("cannot link the tree");
  };
  std::string track = openSession();
  Figures f;
  f.bytes = megabytes << 20;
  makeTree(master, f.bytes, files);
  linkTree(track);
  ::sync();

  std::string args = "-disable-deep-relocation -joliet -follow-links -full-iso9660-filenames -rational-rock -quiet";
  std::string inTrack = "cd '" + track + "' && ";
  std::string blankDisc = "insert w1 CD-R blank capacity=" + std::to_string(megabytes * 512 * 2 + 100000);
  // The machine may be shared: every figure is the best of a few runs.
  f.mkisofsAlone = best([&] { return run(inTrack + "mkisofs " + args + " -o /dev/null . 2>/dev/null"); });
  // What any drive that stores its disc in a file must at least spend: the image
  // written into a file of the same file system.
  f.mkisofsToFile = best([&] {
    double t = run(inTrack + "mkisofs " + args + " -o '" + inst.root + "/floor.iso' . 2>/dev/null");
    fs::remove(inst.root + "/floor.iso");
    return t;
  });
  f.mkisofsToPipe = best([&] { return run(inTrack + "mkisofs " + args + " . 2>/dev/null | cat >/dev/null"); });
  f.printSize = best([&] { return run(inTrack + "mkisofs -print-size " + args + " . >/dev/null 2>&1"); });

  f.writing = f.toStarted = f.serverCpu = 1e9;
  for (int i = 0; i < kRuns; i++) {
    if (i > 0) {
      // A burned session is gone with its files: the next one links the tree again.
      track = openSession();
      linkTree(track);
      inTrack = "cd '" + track + "' && ";
      inst.simctl("takeout w1");
      inst.simctl(blankDisc);
    }
    double cpuBefore = cpuSeconds(server.pid());
    auto start = Clock::now();
    client.sendLine("burnSession");
    std::string line;
    bool ok = false;
    double toStarted = 0, toWriting = 0;
    while (client.readLine(line, 3600)) {
      if (line == "HINT cdrecord started") toStarted = seconds(start, Clock::now());
      // The grace time is a configured pause before the drive writes, not throughput.
      if (toWriting == 0 && line.find("Operation starts") != std::string::npos) toWriting = seconds(start, Clock::now());
      if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0) {
        ok = line == "OK cdrecord success";
        break;
      }
    }
    double burn = seconds(start, Clock::now());
    double cpu = cpuSeconds(server.pid()) - cpuBefore;
    if (!ok) die("burn failed: " + line + "\n" + server.output());
    if (toWriting == 0) toWriting = toStarted;
    if (burn - toWriting < f.writing) {
      f.writing = burn - toWriting;
      f.grace = toWriting - toStarted;
    }
    f.toStarted = std::min(f.toStarted, toStarted);
    f.serverCpu = std::min(f.serverCpu, cpu);
  }

  // The same tool chain without the server: mkisofs piped into the simulated drive,
  // without a grace time.
  std::string count = "$(mkisofs -print-size " + args + " . 2>/dev/null)";
  f.chainAlone = best([&] {
    inst.simctl("takeout w1");
    inst.simctl(blankDisc);
    return run(inTrack + "n=" + count + " && mkisofs " + args + " . 2>/dev/null | TRVsimulationDir='" + inst.simDir +
               "' '" + TestInstallation::buildBinDir() +
               "/cdrecord-dummy' dev=0,0,0 speed=8 gracetime=0 -v tsize=${n}s -waiti -data - >/dev/null 2>&1") -
           f.printSize;
  });
  return f;
}

// The DVD run: growisofs runs mkisofs and writes its output to a simulated DVD-R.
struct DvdFigures {
  double mkisofsAlone = 0;  // seconds for the image to /dev/null
  double mkisofsToFile = 0; // seconds for the image into a file
  double chainAlone = 0;    // growisofs running mkisofs onto the simulated disc, no server
  double write = 0;         // "growisofs started" to the final OK
  double serverCpu = 0;
  int64_t bytes = 0;
  std::string capacity;     // the capacity hint after the write
};

DvdFigures measureDvd(int64_t megabytes) {
  TestInstallation inst;
  if (inst.simctl("add d1 dvdwriter").find("rror") != std::string::npos) die("TRVsimctl failed");
  inst.writeSimulatedConfig(
      "writeProtection = off\nejectOnReservation = off\nejectOnDone = off\nmaxMBytesPerSession = 100000\n"
      "maxMBytesInSpoolDir = 200000\n",
      {.cdrdao = false, .verify = false, .dvd = true});
  inst.simctl("insert d1 DVD-R");
  ServerProcess server(inst);
  if (!server.listening()) die("server did not start:\n" + server.output());
  ProtocolClient client(inst.port);
  if (!client.connected() || ProtocolClient::last(client.greeting()) != "OK connected") die("no greeting");
  client.command("setProtocol 4");
  client.command("newSession dvd");
  client.command("setRockRidge");
  client.command("setMedium DVD-R");
  client.sendLine("putFile first 1 644 0");
  client.sendBytes("x");
  client.readReply();
  std::string track;
  for (const auto& session : fs::directory_iterator(inst.spoolDir)) {
    for (const auto& entry : fs::directory_iterator(session.path())) {
      if (entry.is_directory() && entry.path().filename().string().rfind("track", 0) == 0) track = entry.path();
    }
  }
  if (track.empty()) die("no data track in the spool");
  DvdFigures f;
  f.bytes = megabytes << 20;
  // Files below 4 GiB each, which every ISO 9660 reader takes; the session is larger.
  makeTree(track, f.bytes, static_cast<int>(megabytes / 1000 + 1));
  ::sync();
  std::string args = "-disable-deep-relocation -follow-links -full-iso9660-filenames -rational-rock -quiet";
  f.mkisofsAlone = run("cd '" + track + "' && mkisofs " + args + " -o /dev/null . 2>/dev/null");
  f.mkisofsToFile = run("cd '" + track + "' && mkisofs " + args + " -o '" + inst.root + "/floor.iso' . 2>/dev/null");
  fs::remove(inst.root + "/floor.iso");

  double cpuBefore = cpuSeconds(server.pid());
  client.sendLine("burnSession");
  std::string line;
  bool ok = false;
  Clock::time_point started = Clock::now();
  while (client.readLine(line, 3600)) {
    if (line == "HINT growisofs started") started = Clock::now();
    if (line.rfind("HINT capacity ", 0) == 0) f.capacity = line.substr(5);
    if (line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0) {
      ok = line == "OK cdrecord success";
      break;
    }
  }
  f.write = seconds(started, Clock::now());
  f.serverCpu = cpuSeconds(server.pid()) - cpuBefore;
  if (!ok) die("DVD write failed: " + line + "\n" + server.output());

  // The same write without the server.
  inst.simctl("insert d1 DVD-R");
  f.chainAlone = run("cd '" + track + "' && MKISOFS=mkisofs TRVsimulationDir='" + inst.simDir + "' '" +
                     TestInstallation::buildBinDir() + "/growisofs-dummy' -Z /dev/scd0 -use-the-force-luke=notray " +
                     args + " . >/dev/null 2>&1");
  return f;
}

void reportDvd(const DvdFigures& f) {
  double mb = static_cast<double>(f.bytes) / (1 << 20);
  std::printf("DVD session on the fly (%.0f MB)\n", mb);
  std::printf("  mkisofs alone to /dev/null   %8.2f s  %8.1f MB/s\n", f.mkisofsAlone, mb / f.mkisofsAlone);
  std::printf("  mkisofs alone to a file      %8.2f s  %8.1f MB/s\n", f.mkisofsToFile, mb / f.mkisofsToFile);
  std::printf("  growisofs write              %8.2f s  %8.1f MB/s   ratio %.2f (goal >= 0.95)\n", f.write,
              mb / f.write, f.mkisofsAlone / f.write);
  std::printf("  growisofs, no server         %8.2f s  %8.1f MB/s   write/chain ratio %.2f\n", f.chainAlone,
              mb / f.chainAlone, f.chainAlone / f.write);
  std::printf("  %s (KB)\n", f.capacity.c_str());
  std::printf("  server CPU                   %8.3f s   %.3f s per GB\n", f.serverCpu, f.serverCpu / (mb / 1024));
}

void report(const char* name, const Figures& f) {
  double mb = static_cast<double>(f.bytes) / (1 << 20);
  double writing = f.writing;
  std::printf("%s\n", name);
  std::printf("  mkisofs alone to /dev/null    %8.2f s  %8.1f MB/s\n", f.mkisofsAlone, mb / f.mkisofsAlone);
  std::printf("  mkisofs alone to a pipe       %8.2f s  %8.1f MB/s\n", f.mkisofsToPipe, mb / f.mkisofsToPipe);
  std::printf("  mkisofs alone to a file       %8.2f s  %8.1f MB/s\n", f.mkisofsToFile, mb / f.mkisofsToFile);
  std::printf("  burn on the fly (writing)     %8.2f s  %8.1f MB/s   ratio %.2f (goal >= 0.95), to a file %.2f\n",
              writing, mb / writing, f.mkisofsAlone / writing, f.mkisofsToFile / writing);
  std::printf("  grace time before writing     %8.2f s\n", f.grace);
  std::printf("  mkisofs | drive, no server    %8.2f s  %8.1f MB/s   burn/chain ratio %.2f\n", f.chainAlone,
              mb / f.chainAlone, f.chainAlone / writing);
  std::printf("  burnSession to cdrecord start %8.3f s   one -print-size %.3f s   ratio %.2f (goal <= 1.1)\n",
              f.toStarted, f.printSize, f.toStarted / f.printSize);
  std::printf("  server CPU                    %8.3f s   %.3f s per GB\n", f.serverCpu, f.serverCpu / (mb / 1024));
}

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 700;
  int files = argc > 2 ? std::atoi(argv[2]) : 50000;
  int64_t dvdMegabytes = argc > 3 ? std::atoll(argv[3]) : 4400;
  try {
    if (megabytes <= 0 || files <= 0 || dvdMegabytes < 0) {
      die("usage: bench_burn [megabytes [small-files [dvd-megabytes]]]");
    }
    report("one large file", measure(megabytes, 1));
    report((std::to_string(files) + " small files").c_str(), measure(megabytes, files));
    if (dvdMegabytes > 0) reportDvd(measureDvd(dvdMegabytes));
  } catch (const Failure& failure) {
    std::fprintf(stderr, "bench_burn: %s\n", failure.text.c_str());
    return 1;
  }
  return 0;
}
