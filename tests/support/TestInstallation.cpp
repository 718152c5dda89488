// TestInstallation: the throw-away installation of one end-to-end test.
#include "TestInstallation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "BuildSettings.h"
#include "FileContents.h"

namespace fs = std::filesystem;

// Other accounts (the server may run as another user) must reach the tree.
TestInstallation::TestInstallation()
    : rootDir_((fs::temp_directory_path() / "trvtest.").string(), 0755), root(rootDir_.path()) {
  configDir = root + "/etc/";
  configFile = configDir + "config";
  logDir = root + "/log";
  spoolDir = root + "/spool";
  homeDir = root + "/home";
  exportDir = root + "/export";
  simDir = root + "/sim";
  binDir = root + "/bin";
  pidFile = root + "/TRVserver.pid";
  for (const std::string& dir : {configDir, logDir, spoolDir, homeDir, exportDir, simDir, binDir,
                                 homeDir + "/bin"})
    fs::create_directories(dir);
  // The server's own tool copies and the simulated drives, as an installation
  // keeps them below its home directory. The copies must be identical to the
  // installed tools, so they are copies, not links.
  for (const char* tool : {"cdrecord", "cdrdao", "mkisofs"}) {
    fs::path installed = fs::path("/usr/bin") / tool;
    std::error_code missing;
    fs::path real = fs::canonical(installed, missing);
    if (!missing) fs::copy_file(real, fs::path(homeDir) / "bin" / tool);
  }
  for (const char* tool : {"cdrecord-dummy", "cdrdao-dummy", "growisofs-dummy", "dvd+rw-format-dummy",
                           "dvd+rw-mediainfo-dummy", "TRVverify", "TRVverify-dummy", "TRVsimctl"}) {
    fs::path built = fs::path(buildBinDir()) / tool;
    if (fs::exists(built)) fs::create_symlink(built, fs::path(homeDir) / "bin" / tool);
  }
  port = freePort();
}

TestInstallation::~TestInstallation() = default;

void TestInstallation::writeConfig(const std::string& extraLines) {
  std::ostringstream text;
  text << "portNo = " << port << "\n"
       << "logDir = " << logDir << "\n"
       << "spoolDir = " << spoolDir << "\n"
       << "homeDir = " << homeDir << "\n"
       << "exportDir = " << exportDir << "\n";
  // The web pages of the source tree, unless the test brings its own.
  if (extraLines.find("httpDir") == std::string::npos) text << "httpDir = " << TRV_SOURCE_DIR << "/http\n";
  text << extraLines;
  if (!extraLines.empty() && extraLines.back() != '\n') text << "\n";
  writeFile("etc/config", text.str());

  const struct passwd* me = ::getpwuid(::geteuid());
  const struct group* myGroup = ::getgrgid(::getegid());
  std::ostringstream rootText;
  rootText << "user = " << (me != nullptr ? me->pw_name : "root") << "\n"
           << "group = " << (myGroup != nullptr ? myGroup->gr_name : "root") << "\n";
  writeFile("etc/config-root", rootText.str());
}

int TestInstallation::writeSimulatedConfig(const std::string& extraLines, const SimulatedFeatures& features) {
  int status = 0;
  if (fs::is_empty(simDir)) simctl("add w1 cdwriter", &status);
  writeConfig(simulationConfig(features) + extraLines);
  return status;
}

std::string TestInstallation::writeFile(const std::string& relativePath, const std::string& content) const {
  fs::path path = fs::path(root) / relativePath;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return path.string();
}

std::string TestInstallation::readFile(const std::string& relativePath) const {
  return fileContents((fs::path(root) / relativePath).string());
}

std::string TestInstallation::simulationConfig(const SimulatedFeatures& features) const {
  std::string bin = homeDir + "/bin/";
  std::string built = buildBinDir() + "/";
  // Verification needs its dummy; without one built the server would not come up.
  bool verify = features.verify && fs::exists(built + "TRVverify-dummy");
  return std::string("simulation = on\n") + (features.cdrdao ? "" : "cdrdao = off\n") +
         (verify ? "" : "verify = off\n") + (features.dvd ? "" : "DVDSupport = off\n") +
         "cdrecordSimulationPath = " + bin + "cdrecord-dummy\n"
         "cdrdaoSimulationPath = " + bin + "cdrdao-dummy\n"
         "growisofsSimulationPath = " + bin + "growisofs-dummy\n"
         "dvd+rw-formatSimulationPath = " + bin + "dvd+rw-format-dummy\n"
         "dvd+rw-mediainfoSimulationPath = " + bin + "dvd+rw-mediainfo-dummy\n"
         "verifySimulationPath = " + bin + "TRVverify-dummy\n"
         "cdrecordInternalPath = " + bin + "cdrecord\n"
         "cdrdaoInternalPath = " + bin + "cdrdao\n"
         "mkisofsInternalPath = " + bin + "mkisofs\n"
         "mkisofsPath = /usr/bin/mkisofs\n"
         "setSchedulerPath = " + built + "setScheduler\n"
         "rootGatePath = " + built + "TRVrootGate\n";
}

std::string TestInstallation::simctl(const std::string& args, int* status) const {
  std::string command = "TRVsimulationDir='" + simDir + "' '" + buildBinDir() + "/TRVsimctl' " + args + " 2>&1";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int result = ::pclose(pipe);
  if (status != nullptr) *status = result;
  return out;
}

std::map<std::string, std::string> TestInstallation::environment() const {
  const char* path = std::getenv("PATH");
  return {
      {"TRVserverConfig", configFile},
      {"pidFile", pidFile},
      {"TRVsimulationDir", simDir},
      {"PATH", binDir + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
  };
}

int TestInstallation::freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

std::string TestInstallation::buildBinDir() { return std::string(TRV_BINARY_DIR) + "/bin"; }
