// Upload throughput of the whole server: one file sent with "putFile" over loopback
// into the spool of a running TRVserver, against the same bytes stored by a plain TCP
// copy (socat into a file on the same file system) in the same run; then many small
// files, one "putFile" after another as a client sends a tree, into a second session.
// Also reports the daemon's resident size with ten idle connections.
//
//     bench_putfile [megabytes [directory [socat-buffer [small-files [small-bytes]]]]]
//
// Defaults: 1024, /tmp, socat's own buffer, 10000 files of 2000 bytes. Megabytes 0
// leaves out the large file and its plain copy. With TRV_BENCH_SERVER_PREFIX set (say
// "valgrind --tool=callgrind") the server runs under that program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "common/Loopback.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using namespace loopback;


int64_t residentKB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// User and system time the process `pid` has used, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("bench_putfile");
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  std::string socatBuffer = argc > 3 ? argv[3] : "";
  int64_t smallFiles = argc > 4 ? std::atoll(argv[4]) : 10000;
  int64_t smallBytes = argc > 5 ? std::atoll(argv[5]) : 2000;
  int64_t bytes = megabytes * 1048576;
  std::string root = base + "/bench_putfile." + std::to_string(::getpid());
  std::string bin = std::string(TRV_BINARY_DIR) + "/bin";
  for (const char* d : {"/etc", "/log", "/spool", "/home/bin", "/export", "/sim", "/copy"}) {
    fs::create_directories(root + d);
  }
  fs::create_symlink(bin + "/cdrecord-dummy", root + "/home/bin/cdrecord-dummy");
  int port = freePort();
  std::ofstream(root + "/etc/config") << "portNo = " << port << "\nlogDir = " << root << "/log\nspoolDir = " << root
                                      << "/spool\nhomeDir = " << root << "/home\nexportDir = " << root
                                      << "/export\nsimulation = on\ncdrdao = off\nverify = off\nDVDSupport = off\n"
                                      << "cdrecordSimulationPath = " << root << "/home/bin/cdrecord-dummy\n"
                                      << "cdrecordInternalPath = " << root << "/home/bin/cdrecord-dummy\n"
                                      << "mkisofsInternalPath = /usr/bin/mkisofs\nsetSchedulerPath = " << bin
                                      << "/setScheduler\nrootGatePath = " << bin << "/TRVrootGate\n"
                                      << "maxMBytesPerSession = " << megabytes + smallFiles * (smallBytes / 1024 + 1) / 1024 + 100
                                      << "\nmaxMBytesInSpoolDir = " << megabytes * 2 + smallFiles * 8 / 1024 + 1000
                                      << "\nreservedMBytes = 10\nmaxOpenConnections = 20\n";
  std::ofstream(root + "/etc/config-root") << "user = root\ngroup = root\n";
  std::vector<std::string> env = {"TRVserverConfig=" + root + "/etc/config", "TRVsimulationDir=" + root + "/sim",
                                  "pidFile=" + root + "/pid"};
  int status = 0;
  ::waitpid(spawn({bin + "/TRVsimctl", "add", "w1", "cdwriter"}, env, root + "/simctl.out"), &status, 0);
  // TRV_BENCH_SERVER_PREFIX runs the server under another program, such as
  // "valgrind --tool=callgrind", whose instruction counts do not depend on the load.
  std::vector<std::string> serverArgs;
  if (const char* prefix = std::getenv("TRV_BENCH_SERVER_PREFIX")) {
    std::istringstream words(prefix);
    for (std::string word; words >> word;) serverArgs.push_back(word);
  }
  for (const char* arg : {"/TRVserver", "--fg", "--stdout"}) serverArgs.push_back(arg[0] == '/' ? bin + arg : arg);
  pid_t server = spawn(serverArgs, env, root + "/server.out");

  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>((i * 2654435761u) >> 13);

  // The plain copy on the same file system. It runs before and after the server, each
  // after a sync, and the faster run counts, so that the page cache favours neither side.
  std::string target = root + "/copy/big.bin";
  auto plainCopy = [&]() {
    ::sync();
    int copyPort = freePort();
    int copyStatus = 0;
    std::vector<std::string> args = {"socat", "-u"};
    if (!socatBuffer.empty()) args.insert(args.end(), {"-b", socatBuffer});
    args.push_back("TCP-LISTEN:" + std::to_string(copyPort) + ",bind=127.0.0.1,reuseaddr");
    args.push_back("CREATE:" + target);
    pid_t socat = spawn(args, {}, root + "/socat.out");
    int copyFd = connectTo(copyPort);
    auto begin = Clock::now();
    sendRepeated(copyFd, block, bytes);
    ::close(copyFd);
    ::waitpid(socat, &copyStatus, 0);
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    fs::remove(target);
    ::sync();
    return seconds;
  };
  double copySeconds = megabytes > 0 ? plainCopy() : 0;

  // The server's upload path.
  int fd = connectTo(port);
  sendAll(fd, "TRVP\r\n", 6);
  std::string buffered;
  if (finalLine(fd, buffered) != "OK connected") die("no greeting; see " + root + "/server.out");
  double serverSeconds = 0;
  if (megabytes > 0) {
    sendAll(fd, "newSession\n", 11);
    if (finalLine(fd, buffered).rfind("OK", 0) != 0) die("newSession failed");
    std::string command = "putFile big.bin " + std::to_string(bytes) + " 644 0\n";
    auto started = Clock::now();
    sendAll(fd, command.data(), command.size());
    sendRepeated(fd, block, bytes);
    std::string reply = finalLine(fd, buffered);
    serverSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (reply != "OK file stored") die("putFile: " + reply);
  }

  // Many small files, each waited for as a client does, in directories of 100.
  double smallSeconds = 0;
  double smallCpu = 0;
  if (smallFiles > 0) {
    sendAll(fd, "newSession\n", 11);
    if (finalLine(fd, buffered).rfind("OK", 0) != 0) die("newSession failed");
    std::string content = block.substr(0, static_cast<size_t>(smallBytes));
    double cpuBefore = cpuSeconds(server);
    auto started = Clock::now();
    for (int64_t i = 0; i < smallFiles; i++) {
      std::string command = "putFile d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt " +
                            std::to_string(content.size()) + " 644 0\n" + content;
      sendAll(fd, command.data(), command.size());
      std::string reply = finalLine(fd, buffered);
      if (reply != "OK file stored") die("putFile of a small file: " + reply);
    }
    smallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    smallCpu = cpuSeconds(server) - cpuBefore;
  }

  // Ten idle connections beside this one.
  std::vector<int> idle;
  for (int i = 0; i < 10; i++) {
    int c = connectTo(port);
    sendAll(c, "TRVP\r\n", 6);
    std::string b;
    if (finalLine(c, b) != "OK connected") die("idle connection refused");
    idle.push_back(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int64_t rssWithIdle = residentKB(server);
  for (int c : idle) ::close(c);
  ::close(fd);

  // The anonymous session goes when its connection ends; wait so that its deletion
  // does not compete with the second copy.
  for (int i = 0; i < 100 && !fs::is_empty(root + "/spool"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (megabytes > 0) copySeconds = std::min(copySeconds, plainCopy());
  ::kill(server, SIGTERM);
  ::waitpid(server, &status, 0);

  double mb = static_cast<double>(bytes) / 1048576.0;
  if (megabytes > 0) {
    std::printf("upload of %.0f MiB over loopback\n", mb);
    std::printf("  putFile into the spool: %8.2f s  %8.1f MiB/s\n", serverSeconds, mb / serverSeconds);
    std::printf("  socat into a file:      %8.2f s  %8.1f MiB/s  (buffer %s)\n", copySeconds, mb / copySeconds,
                socatBuffer.empty() ? "socat's default" : socatBuffer.c_str());
    std::printf("  ratio (server / copy):  %8.2f\n", copySeconds / serverSeconds);
  }
  if (smallFiles > 0) {
    std::printf("upload of %lld files of %lld bytes, one putFile each\n", static_cast<long long>(smallFiles),
                static_cast<long long>(smallBytes));
    std::printf("  small files:            %8.2f s  %8.0f files/s\n", smallSeconds,
                static_cast<double>(smallFiles) / smallSeconds);
    std::printf("  server's processor time:%8.2f s\n", smallCpu);
  }
  std::printf("resident size with 10 idle connections: %lld KiB\n", static_cast<long long>(rssWithIdle));
  fs::remove_all(root);
  return 0;
}
