// web_fixture: a whole server on simulated drives whose writers and history are set
// to known states, for the browser tests. Prints "READY <port> <statusPort> <config>" and
// serves until its standard input ends. The administrator password is
// "admin-secret-1"; "READY" is followed by the configuration file's path.
//
//   web_fixture <http directory> [error]
//
// "error" starts it with a sound program that prints nothing, so the configuration
// is in its error state and every page carries the banner.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "burn/History.h"
#include "config/Config.h"
#include "daemon/TRVserver.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "lang/ServerSocket.h"
#include "lang/Socket.h"
#include "lang/Thread.h"
#include "proc/WriterStatus.h"
#include "reload/Rebuild.h"
#include "support/TestInstallation.h"
#include "web/Status.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: web_fixture <http directory> [error]\n");
    return 2;
  }
  bool error = argc > 2 && std::strcmp(argv[2], "error") == 0;
  auto installation = std::make_unique<TestInstallation>();
  TestInstallation& inst = *installation;
  inst.simctl("add w1 cdwriter vendor=PLEXTOR model=PX-W4824TA");
  inst.simctl("add w2 dvdwriter vendor=PIONEER model=DVD-RW_DVR-107D");
  inst.simctl("add w3 cdwriter vendor=YAMAHA model=CRW3200E");
  int statusPort = TestInstallation::freePort();
  std::string extra = std::string("httpDir = ") + argv[1] + "\nstatusPortNo = " + std::to_string(statusPort) +
                      "\nhistoryLength = 10\n";
  if (error) extra += "soxPath = /bin/true\n";
  inst.writeSimulatedConfig(extra);
  inst.writeFile("log/sessions",
                 "20261220 09:15:02 alice                00:00:05 00:04:10 734003200 S OK\n"
                 "20261220 10:01:44 bob                  00:00:03 00:01:02 0 I Medium_not_writable\n");
  inst.writeFile("etc/password", "admin-secret-1\n");
  for (const auto& [key, value] : inst.environment()) ::setenv(key.c_str(), value.c_str(), 1);

  ServerSocket listener(inst.port);
  Config& config = Config::instance();
  theLog().start(false);
  loadConfigurationAndRebuild();
  Status::instance().start(config);

  // Writer 1 stays free; 2 is reserved by a user whose name is markup; 3 writes.
  History::instance().addSession("20261220", "11:30:00", "<img src=x onerror=alert(1)>@pc7", 2048, "OK");
  WriterStatus& reserved = WriterStatus::entry(1);
  reserved.setHolder(7, "<img src=x onerror=alert(1)>", "pc7");
  reserved.deadline.store(std::time(nullptr) + 7323);
  reserved.state.store(WriterStatus::kReserved);
  WriterStatus& writing = WriterStatus::entry(2);
  writing.setHolder(8, "carol", "pc9");
  writing.percent.store(42);
  writing.state.store(WriterStatus::kWriting);

  std::printf("READY %d %d %s\n", inst.port, statusPort, inst.configFile.c_str());
  std::fflush(stdout);
  for (;;) {
    struct pollfd waits[2] = {{listener.fd(), POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) {
      char c;
      if (::read(0, &c, 1) <= 0) break;
    }
    if (waits[0].revents == 0) continue;
    try {
      std::unique_ptr<Socket> socket(listener.accept());
      if (socket) Thread::start(std::make_unique<TRVserver>(std::move(socket)));
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
  }
  installation.reset();
  ::_exit(0);
}
