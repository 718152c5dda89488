// Parallel upload throughput: 1, 4 and 10 clients each sending one file with
// "putFile" at the same time into the spool of a running TRVserver, against as many
// socat receivers writing the same bytes into files on the same file system, in one
// run, three rounds each (the fastest counts). Every stored file is compared byte
// for byte with what its client sent.
//
//     bench_parallel [megabytes-per-client [directory]]   (defaults: 200, /tmp)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "common/Loopback.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 1 << 20;
constexpr int kRounds = 3;

using namespace loopback;


// One client's block: a pattern of its own, so that bytes of another client show.
std::string blockOf(int client) {
  std::string block(kBlock, '\0');
  // Adding 1 keeps client 0 from starting at zero, and the multiplier spreads the neighbouring
  // client numbers far apart.
  uint32_t x = 2654435761u * static_cast<uint32_t>(client + 1);
  for (size_t i = 0; i < block.size(); i++) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30. The low bits of such a generator repeat quickly, while bit 23 repeats
    // only after 2^24 steps, more than the 2^20 bytes of a block.
    block[i] = static_cast<char>(x >> 23);
  }
  return block;
}

// True when `path` holds exactly `total` bytes of repetitions of `block`.
bool holds(const std::string& path, const std::string& block, int64_t total) {
  std::ifstream in(path, std::ios::binary);
  std::string piece(block.size(), '\0');
  int64_t seen = 0;
  // The last read of a file usually comes up short and fails, yet gcount() still tells how much
  // arrived, so that tail is compared too. For 2.5 MiB the pieces are 1, 1 and 0.5 MiB; the next
  // read yields 0 and ends the loop.
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    size_t n = static_cast<size_t>(in.gcount());
    // Each piece starts at a multiple of the block size, so it is compared from the start of the
    // block, just as sendRepeated sent it.
    if (std::memcmp(piece.data(), block.data(), n) != 0) return false;
    seen += static_cast<int64_t>(n);
  }
  // Catches files that end early or run on with matching bytes. A file that cannot be opened gives
  // 0 and fails for any positive `total`.
  return seen == total;
}

// Result of one round: the time from the common start until the last client is done, and the
// number of clients whose stored file matched.
struct Run {
  double seconds = 0;
  int intact = 0;
};

// One round of the reference copy, with one socat process per client. The sync first writes out
// what earlier rounds left in the page cache, so that this round does not pay for it.
Run socatRun(int clients, int64_t bytes, const std::vector<std::string>& blocks, const std::string& dir) {
  ::sync();
  std::vector<pid_t> receivers;
  std::vector<int> ports;
  for (int i = 0; i < clients; i++) {
    int port = freePort();
    ports.push_back(port);
    receivers.push_back(spawn({"socat", "-u", "-b", "1048576",
                               "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                               "CREATE:" + dir + "/copy" + std::to_string(i)},
                              {}, dir + "/socat" + std::to_string(i) + ".out"));
  }
  std::vector<int> fds;
  // Waits until every receiver listens, which keeps the start of the socat processes out of the
  // measured time.
  for (int i = 0; i < clients; i++) fds.push_back(connectTo(ports[static_cast<size_t>(i)]));
  auto begin = Clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < clients; i++) {
    // `i` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    senders.emplace_back([&, i] {
      // The close after the last byte is the end of file that lets socat finish; without it the
      // waitpid below would not return.
      sendRepeated(fds[static_cast<size_t>(i)], blocks[static_cast<size_t>(i)], bytes);
      ::close(fds[static_cast<size_t>(i)]);
    });
  }
  for (std::thread& t : senders) t.join();
  // The clock runs until the receivers have exited, not just until the senders are done, since
  // bytes may still be on their way through socket buffers.
  for (pid_t pid : receivers) ::waitpid(pid, nullptr, 0);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (int i = 0; i < clients; i++) {
    std::string file = dir + "/copy" + std::to_string(i);
    if (holds(file, blocks[static_cast<size_t>(i)], bytes)) run.intact++;
    // The check and the removal come after the time is taken.
    fs::remove(file);
  }
  return run;
}

// One round against the running server. Connections and sessions are set up one after another
// before the clock starts; only the command, the data and the final reply are timed.
Run serverRun(int clients, int64_t bytes, const std::vector<std::string>& blocks, int port, const std::string& spool) {
  ::sync();
  std::vector<int> fds;
  // One buffer per connection, kept for its whole life: finalLine may read past the line it
  // returns, and the next call needs that rest.
  std::vector<std::string> buffers(static_cast<size_t>(clients));
  for (int i = 0; i < clients; i++) {
    int fd = connectTo(port);
    sendAll(fd, "TRVP\r\n", 6);
    if (finalLine(fd, buffers[static_cast<size_t>(i)]) != "OK connected") die("no greeting");
    std::string named = "newSession p" + std::to_string(i) + "\n";
    sendAll(fd, named.data(), named.size());
    if (finalLine(fd, buffers[static_cast<size_t>(i)]).rfind("OK", 0) != 0) die("newSession failed");
    fds.push_back(fd);
  }
  // Sized beforehand so that each thread writes only its own element; no lock is needed, and the
  // replies are read after the joins.
  std::vector<std::string> replies(static_cast<size_t>(clients));
  auto begin = Clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < clients; i++) {
    senders.emplace_back([&, i] {
      size_t k = static_cast<size_t>(i);
      // The command line announces the byte count and the raw data follows at once, so exactly
      // `bytes` must be sent after it.
      std::string command = "putFile big.bin " + std::to_string(bytes) + " 644 0\n";
      sendAll(fds[k], command.data(), command.size());
      sendRepeated(fds[k], blocks[k], bytes);
      // Waiting for the reply inside the thread makes the time include the server's work on the
      // file, as waitpid does for socat.
      replies[k] = finalLine(fds[k], buffers[k]);
    });
  }
  for (std::thread& t : senders) t.join();
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  for (int i = 0; i < clients; i++) {
    size_t k = static_cast<size_t>(i);
    // A bad reply is only printed. The round goes on, and the file check below decides whether the
    // client counts as intact.
    if (replies[k] != "OK file stored") std::fprintf(stderr, "client %d: %s\n", i, replies[k].c_str());
    // Anonymous sessions are named after the connection; find this client's file.
    for (const auto& entry : fs::directory_iterator(spool)) {
      // Every directory in the spool is tried. As each client has a pattern of its own, only the
      // file with this client's bytes can match.
      std::string file = entry.path().string() + "/track001/big.bin";
      if (fs::exists(file) && holds(file, blocks[k], bytes)) {
        run.intact++;
        break;
      }
    }
  }
  // The loop below gives the server up to 300 times 100 ms, thirty seconds, to empty the spool.
  // Files left over would carry the same patterns and could pass for those of the next round, and
  // their deletion would compete with it.
  for (int fd : fds) ::close(fd);
  // The anonymous sessions go when their connections end.
  for (int i = 0; i < 300 && !fs::is_empty(spool); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  setProgramName("bench_parallel");
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
  std::string base = argc > 2 ? argv[2] : "/tmp";
  int64_t bytes = megabytes * 1048576;
  // The process id in the name keeps runs under the same base directory apart.
  std::string root = base + "/bench_parallel." + std::to_string(::getpid());
  std::string bin = std::string(TRV_BINARY_DIR) + "/bin";
  for (const char* d : {"/etc", "/log", "/spool", "/home/bin", "/export", "/sim", "/copy"}) {
    fs::create_directories(root + d);
  }
  fs::create_symlink(bin + "/cdrecord-dummy", root + "/home/bin/cdrecord-dummy");
  int port = freePort();
  // The limits leave room for the largest case. With 200 MiB per client a session may hold 300 and
  // the spool 3400, while ten clients store 2000; 20 connections and 12 sessions also exceed ten.
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // child reads it.
  std::ofstream(root + "/etc/config") << "portNo = " << port << "\nlogDir = " << root << "/log\nspoolDir = " << root
                                      << "/spool\nhomeDir = " << root << "/home\nexportDir = " << root
                                      << "/export\nsimulation = on\ncdrdao = off\nverify = off\nDVDSupport = off\n"
                                      << "cdrecordSimulationPath = " << root << "/home/bin/cdrecord-dummy\n"
                                      << "cdrecordInternalPath = " << root << "/home/bin/cdrecord-dummy\n"
                                      << "mkisofsInternalPath = /usr/bin/mkisofs\nsetSchedulerPath = " << bin
                                      << "/setScheduler\nrootGatePath = " << bin << "/TRVrootGate\n"
                                      << "maxMBytesPerSession = " << megabytes + 100
                                      << "\nmaxMBytesInSpoolDir = " << megabytes * 12 + 1000
                                      << "\nreservedMBytes = 10\nmaxOpenConnections = 20\nmaxOpenSessions = 12\n";
  std::ofstream(root + "/etc/config-root") << "user = root\ngroup = root\n";
  std::vector<std::string> env = {"TRVserverConfig=" + root + "/etc/config", "TRVsimulationDir=" + root + "/sim",
                                  "pidFile=" + root + "/pid"};
  // The waitpid lets TRVsimctl finish its work in the simulation directory before the server
  // starts.
  int status = 0;
  ::waitpid(spawn({bin + "/TRVsimctl", "add", "w1", "cdwriter"}, env, root + "/simctl.out"), &status, 0);
  // This one server process serves all rounds. Nothing waits for it here, since connectTo retries
  // until it listens.
  pid_t server = spawn({bin + "/TRVserver", "--fg", "--stdout"}, env, root + "/server.out");

  std::vector<std::string> blocks;
  // Ten patterns for the largest client count below; smaller cases use the first ones.
  for (int i = 0; i < 10; i++) blocks.push_back(blockOf(i));

  std::printf("%lld MiB per client over loopback into %s (socat with a 1 MiB buffer)\n",
              static_cast<long long>(megabytes), base.c_str());
  std::printf("  clients   socat MiB/s   putFile MiB/s   ratio   intact (socat, putFile)\n");
  bool allIntact = true;
  for (int clients : {1, 4, 10}) {
    // Three rounds, socat and the server taking turns; each side's fastest round
    // counts, so that other work on the machine favours neither.
    Run copy, upload;
    for (int round = 0; round < kRounds; round++) {
      Run c = socatRun(clients, bytes, blocks, root + "/copy");
      Run u = serverRun(clients, bytes, blocks, port, root + "/spool");
      // Round 0 is taken as it is, because the initial 0 seconds could never be beaten.
      if (round == 0 || c.seconds < copy.seconds) copy.seconds = c.seconds;
      if (round == 0 || u.seconds < upload.seconds) upload.seconds = u.seconds;
      // The worst round counts here, unlike for the time, so a single damaged file shows in the
      // table and in the exit status.
      copy.intact = round == 0 ? c.intact : std::min(copy.intact, c.intact);
      upload.intact = round == 0 ? u.intact : std::min(upload.intact, u.intact);
    }
    // All clients together: 4 clients with 200 MiB each in 2 s give 400 MiB/s. The ratio divides
    // socat's time by the server's, so above 1 the server was faster.
    double total = static_cast<double>(megabytes) * clients;
    std::printf("  %7d   %11.1f   %13.1f   %5.2f   %d/%d, %d/%d\n", clients, total / copy.seconds,
                total / upload.seconds, copy.seconds / upload.seconds, copy.intact, clients, upload.intact, clients);
    allIntact = allIntact && copy.intact == clients && upload.intact == clients;
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, &status, 0);
  // Comes after the waitpid, when the server no longer writes into this tree.
  fs::remove_all(root);
  return allIntact ? 0 : 1;
}
