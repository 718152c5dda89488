// TestInstallation: the throw-away installation of one end-to-end test.
#include "TestInstallation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <grp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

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

bool TestInstallation::serveAs(const std::string& account) {
  const struct passwd* user = ::getpwnam(account.c_str());
  const struct group* group = ::getgrnam(account.c_str());
  if (::geteuid() != 0 || user == nullptr || group == nullptr) return false;
  const uid_t uid = user->pw_uid;
  const gid_t gid = group->gr_gid;
  writeFile("etc/config-root", "user = " + account + "\ngroup = " + account + "\n");
  for (const char* name : {"config", "accounts", "password"}) {
    std::string path = configDir + name;
    if (!fs::exists(path)) writeFile(std::string("etc/") + name, "");
    if (::chown(path.c_str(), uid, gid) != 0) return false;
    ::chmod(path.c_str(), std::string_view(name) == "config" ? 0644 : 0600);
  }
  for (const std::string& dir : {logDir, spoolDir, simDir}) {
    if (::chown(dir.c_str(), uid, gid) != 0) return false;
    ::chmod(dir.c_str(), 0750);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (::lchown(entry.path().c_str(), uid, gid) != 0) return false;
    }
  }
  // Set-user-id root for the account's group, as the package installs them: copies,
  // since a link's target in the build tree would keep its own modes.
  for (const char* tool : {"cdrecord", "cdrdao", "mkisofs", "cdrecord-dummy", "cdrdao-dummy", "TRVverify-dummy"}) {
    fs::path path = fs::path(homeDir) / "bin" / tool;
    if (!fs::exists(path)) continue;
    if (fs::is_symlink(path)) {
      fs::path built = fs::read_symlink(path);
      fs::remove(path);
      fs::copy_file(built, path);
    }
    if (::chown(path.c_str(), 0, gid) != 0 || ::chmod(path.c_str(), 04750) != 0) return false;
  }
  return true;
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
  // Ports the kernel hands out for bind(0) come from the same range as the source
  // ports of every outgoing connection, and the next test process may be given the
  // very port this one just let go. So the ports come from below that range, and
  // each one is claimed by a lock on a file of its own, held by this process until
  // it ends: tests running in parallel never pick the same port.
  static std::mutex lock;
  static std::vector<int> claims;  // lock files held for the life of the process
  std::lock_guard<std::mutex> guard(lock);
  std::string dir = std::string(TRV_BINARY_DIR) + "/test-ports";
  fs::create_directories(dir);
  static std::mt19937 random(static_cast<unsigned>(::getpid()) * 2654435761u ^ static_cast<unsigned>(::time(nullptr)));
  for (int attempt = 0; attempt < 2000; ++attempt) {
    int port = 20000 + static_cast<int>(random() % 12000);
    int claim = ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (claim < 0) continue;
    if (::flock(claim, LOCK_EX | LOCK_NB) != 0) {
      ::close(claim);
      continue;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool bindable = ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (!bindable) {
      ::close(claim);
      continue;
    }
    claims.push_back(claim);
    return port;
  }
  throw std::runtime_error("no free port for a test server");
}

std::string TestInstallation::buildBinDir() { return std::string(TRV_BINARY_DIR) + "/bin"; }
