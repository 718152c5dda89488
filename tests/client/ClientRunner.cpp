// ClientRunner: runs the built TRVclient as a child and collects what it says.
#include "ClientRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "support/FileContents.h"
#include "support/TestInstallation.h"

namespace {

// The names depend only on the directory and the child's process ID, so wait() finds the output
// files that start() named without sharing other state.
std::string scratch(const std::string& dir, pid_t pid, const char* what) {
  return dir + "/client." + std::to_string(pid) + "." + what;
}

}  // namespace

// Returns while the child is still running; wait() must then be called with the same directory to
// reap it and read its output.
pid_t ClientRunner::start(const std::string& scratchDir, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  std::string program = TestInstallation::buildBinDir() + "/TRVclient";
  // The process ID and clock reading keep the inputs of several starts apart.
  std::string inputPath = scratchDir + "/client.input." + std::to_string(getpid()) + "." +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::ofstream(inputPath, std::ios::binary) << input;

  // Everything the child needs is made before the fork: the test process has
  // threads, so the child may only call what is safe after a fork.
  std::vector<std::string> argvText = {program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = environment(env);
  std::vector<char*> argv, envp;
  // These pointers refer into the strings, so argvText and envText must not change until execve
  // has run.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("cannot open the client's input");
  // The output files are named after the child, which only the parent learns; so
  // the child writes to descriptors the parent names afterwards.
  std::string outTemplate = scratchDir + "/out-XXXXXX";
  std::string errTemplate = scratchDir + "/err-XXXXXX";
  // mkostemp writes the chosen name into the template, which the rename below relies on.
  // Close-on-exec keeps these descriptors out of other programs; the dup2 copies don't carry the
  // flag.
  int out = mkostemp(outTemplate.data(), O_CLOEXEC);
  int err = mkostemp(errTemplate.data(), O_CLOEXEC);
  if (out < 0 || err < 0) throw std::runtime_error("cannot make the client's output files");

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // A session of its own separates the child from the tests' controlling terminal.
    setsid();
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails. _exit avoids running the test process's exit handlers in the
    // copy.
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  // Renaming doesn't disturb open descriptors, so the child may already be writing.
  rename(outTemplate.c_str(), scratch(scratchDir, child, "out").c_str());
  rename(errTemplate.c_str(), scratch(scratchDir, child, "err").c_str());
  return child;
}

// Polls every 10 ms so that a hanging client can't block the tests.
ClientRunner::Result ClientRunner::wait(const std::string& scratchDir, pid_t pid, int timeoutSeconds) {
  Result result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child is still reaped. Status -1 then leaves exitCode at its initial value, as
      // does death by a signal.
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    usleep(10 * 1000);
  }
  if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = fileContents(scratch(scratchDir, pid, "out"));
  result.err = fileContents(scratch(scratchDir, pid, "err"));
  return result;
}

// Later sources win: the default, then the inherited variables, then the caller's. Inherited
// TRVCLIENT_ variables and XDG_CONFIG_HOME are dropped, so the user's own settings don't sway a
// test.
std::vector<std::string> ClientRunner::environment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = {{"XDG_CONFIG_HOME", "/dev/null"}};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("TRVCLIENT_", 0) != 0 && name != "XDG_CONFIG_HOME") all[name] = entry.substr(name.size() + 1);
  }
  for (const auto& [key, value] : env) all[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : all) entries.push_back(key + "=" + value);
  return entries;
}

ClientRunner::Result ClientRunner::run(const std::string& scratchDir, const std::vector<std::string>& args,
                                       const std::map<std::string, std::string>& env, const std::string& input,
                                       int timeoutSeconds) {
  return wait(scratchDir, start(scratchDir, args, env, input), timeoutSeconds);
}
