// ClientRunner: runs the built TRVclient as a child and collects what it says.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

class ClientRunner {
 public:
  struct Result {
    int exitCode = -1;  // -1: killed or did not end in time
    std::string out;
    std::string err;
  };

  // Runs build/bin/TRVclient with `args` in a session of its own (no terminal to
  // prompt on), standard input from `input`, `env` added to the environment; kills
  // it after `timeoutSeconds`. `scratchDir` holds its captured output meanwhile.
  static Result run(const std::string& scratchDir, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                    int timeoutSeconds = 120);

  // Starts the client without waiting; `wait` collects it. For tests that act
  // while an upload is on its way.
  static pid_t start(const std::string& scratchDir, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}, const std::string& input = "");
  static Result wait(const std::string& scratchDir, pid_t pid, int timeoutSeconds = 120);

  // The environment entries of a client: the test's own, without whatever names a
  // server, an account or a configuration file of the person running the tests
  // (no configuration: XDG_CONFIG_HOME=/dev/null), then `env`.
  static std::vector<std::string> environment(const std::map<std::string, std::string>& env);
};
