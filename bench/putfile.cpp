// Upload throughput of the whole server: one file sent with "putFile" over loopback
// into the spool of a running TRVserver, against the same bytes stored by a plain TCP
// copy (socat into a file on the same file system) in the same run. Also reports the
// daemon's resident size with ten idle connections.
//
//     bench_putfile [megabytes [directory [socat-buffer]]]   (defaults: 1024, /tmp, socat's own)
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

}  // namespace

int main(int argc, char** argv) {
  setProgramName("bench_putfile");
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  std::string socatBuffer = argc > 3 ? argv[3] : "";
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
                                      << "maxMBytesPerSession = " << megabytes + 100
                                      << "\nmaxMBytesInSpoolDir = " << megabytes * 2 + 1000
                                      << "\nreservedMBytes = 10\nmaxOpenConnections = 20\n";
  std::ofstream(root + "/etc/config-root") << "user = root\ngroup = root\n";
  std::vector<std::string> env = {"TRVserverConfig=" + root + "/etc/config", "TRVsimulationDir=" + root + "/sim",
                                  "pidFile=" + root + "/pid"};
  int status = 0;
  ::waitpid(spawn({bin + "/TRVsimctl", "add", "w1", "cdwriter"}, env, root + "/simctl.out"), &status, 0);
  pid_t server = spawn({bin + "/TRVserver", "--fg", "--stdout"}, env, root + "/server.out");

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
  double copySeconds = plainCopy();

  // The server's upload path.
  int fd = connectTo(port);
  sendAll(fd, "TRVP\r\n", 6);
  std::string buffered;
  if (finalLine(fd, buffered) != "OK connected") die("no greeting; see " + root + "/server.out");
  sendAll(fd, "newSession\n", 11);
  if (finalLine(fd, buffered).rfind("OK", 0) != 0) die("newSession failed");
  std::string command = "putFile big.bin " + std::to_string(bytes) + " 644 0\n";
  auto started = Clock::now();
  sendAll(fd, command.data(), command.size());
  sendRepeated(fd, block, bytes);
  std::string reply = finalLine(fd, buffered);
  double serverSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (reply != "OK file stored") die("putFile: " + reply);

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
  copySeconds = std::min(copySeconds, plainCopy());
  ::kill(server, SIGTERM);
  ::waitpid(server, &status, 0);

  double mb = static_cast<double>(bytes) / 1048576.0;
  std::printf("upload of %.0f MiB over loopback\n", mb);
  std::printf("  putFile into the spool: %8.2f s  %8.1f MiB/s\n", serverSeconds, mb / serverSeconds);
  std::printf("  socat into a file:      %8.2f s  %8.1f MiB/s  (buffer %s)\n", copySeconds, mb / copySeconds,
              socatBuffer.empty() ? "socat's default" : socatBuffer.c_str());
  std::printf("  ratio (server / copy):  %8.2f\n", copySeconds / serverSeconds);
  std::printf("resident size with 10 idle connections: %lld KiB\n", static_cast<long long>(rssWithIdle));
  fs::remove_all(root);
  return 0;
}
