// Loopback: what the upload benchmarks share: ports, connections, sending, the
// final reply line of a command, and child processes for the server and socat.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

// Prints "<program>: <text>" on standard error and ends the benchmark.
[[noreturn]] void die(const std::string& text);
// The name die() prints; set once by main().
void setProgramName(const char* name);

// A TCP port on 127.0.0.1 that nothing listens on right now.
int freePort();
// Connects to 127.0.0.1:`port`, retrying for ten seconds while nothing listens yet.
int connectTo(int port);
void sendAll(int fd, const char* data, size_t n);
// Sends `total` bytes made of repetitions of `block`.
void sendRepeated(int fd, const std::string& block, int64_t total);
// Reads until a line starting with "OK" or "ERR" arrives; returns that line.
// `buffered` keeps what was read beyond it.
std::string finalLine(int fd, std::string& buffered);
// Starts `args` (found in PATH) with `env` added to the environment and its output
// in the file `out`; returns its pid.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out);

}  // namespace loopback
