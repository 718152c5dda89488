// ClientRunner: runs the built TRVclient as a child and collects what it says.
#include "ClientRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/TestInstallation.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string scratch(const std::string& dir, pid_t pid, const char* what) {
  return dir + "/client." + std::to_string(pid) + "." + what;
}

}  // namespace

pid_t ClientRunner::start(const std::string& scratchDir, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  std::string program = TestInstallation::buildBinDir() + "/TRVclient";
  std::string inputPath = scratchDir + "/client.input." + std::to_string(getpid()) + "." +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::ofstream(inputPath, std::ios::binary) << input;

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    setsid();
    pid_t self = getpid();
    int in = open(inputPath.c_str(), O_RDONLY);
    int out = open(scratch(scratchDir, self, "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(scratch(scratchDir, self, "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

ClientRunner::Result ClientRunner::wait(const std::string& scratchDir, pid_t pid, int timeoutSeconds) {
  Result result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    usleep(10 * 1000);
  }
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = slurp(scratch(scratchDir, pid, "out"));
  result.err = slurp(scratch(scratchDir, pid, "err"));
  return result;
}

ClientRunner::Result ClientRunner::run(const std::string& scratchDir, const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env, const std::string& input,
                                       int timeoutSeconds) {
  return wait(scratchDir, start(scratchDir, args, env, input), timeoutSeconds);
}
