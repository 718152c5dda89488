// ProtocolFixture: a running server with one simulated CD writer, for protocol tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>


#include <chrono>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/Accounts.h"
#include "support/FileContents.h"
#include "support/ProtocolClient.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace protocol_test {

namespace fs = std::filesystem;

// The protocol tests keep to CD writing: no cdrdao, no verification, no DVD media.
inline constexpr SimulatedFeatures kCdWritingOnly = {.cdrdao = false, .verify = false, .dvd = false};

inline void writeAll(const std::string& path, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

// Bytes that differ from position to position, so that misplaced pieces show.
inline std::string patternBytes(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

inline bool waitFor(const std::function<bool()>& condition, int seconds = 10) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

class ProtocolTest : public ::testing::Test {
 protected:
  // Starts the server with one simulated CD writer and `extraLines` in its
  // configuration, and `env` added to its environment.
  void startServer(const std::string& extraLines = "", const std::map<std::string, std::string>& env = {}) {
    ASSERT_EQ(inst_.writeSimulatedConfig(extraLines, kCdWritingOnly), 0);
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{}, env);
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  // startServer() for a server laid out as the package installs it, started as root
  // and running as the account "cdwriter" (skipped where the machine has none).
  // `beforeStart` runs once the layout is made, for what the test puts in place.
  void startInstalledServer(const std::string& extraLines = "", const std::map<std::string, std::string>& env = {},
                            const std::function<void()>& beforeStart = nullptr) {
    ASSERT_EQ(inst_.writeSimulatedConfig(extraLines, kCdWritingOnly), 0);
    if (!inst_.serveAs("cdwriter")) GTEST_SKIP() << "no account cdwriter on this machine";
    if (beforeStart) beforeStart();
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{}, env);
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  // An account in the installation's accounts file, with an address of its own.
  void addAccount(const std::string& id, const std::string& password) {
    std::ofstream(inst_.configDir + "accounts", std::ios::app)
        << id << ":" << Accounts::hashPassword(password.c_str()) << ":" << id << "@example.org\n";
  }

  // A client through the door whose greeting ended with "OK connected".
  std::unique_ptr<ProtocolClient> connect() {
    auto client = std::make_unique<ProtocolClient>(inst_.port);
    EXPECT_TRUE(client->connected());
    std::vector<std::string> greeting = client->greeting();
    EXPECT_EQ(ProtocolClient::last(greeting), "OK connected") << server_->output();
    return client;
  }

  // Sends a command and returns its final line.
  static std::string finalOf(ProtocolClient& client, const std::string& line) {
    return ProtocolClient::last(client.command(line));
  }

  // Reads lines until one begins with `prefix`, waiting up to `seconds` for each;
  // every line read goes to `seen` when given.
  static bool readUntil(ProtocolClient& client, const std::string& prefix, std::vector<std::string>* seen,
                        int seconds = 60) {
    std::string line;
    while (client.readLine(line, seconds)) {
      if (seen != nullptr) seen->push_back(line);
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Sends "putFile" with its bytes and returns the final line.
  static std::string putFile(ProtocolClient& client, const std::string& encodedName, const std::string& bytes,
                             const char* mode = "644", const char* time = "1000000000") {
    client.sendLine("putFile " + encodedName + " " + std::to_string(bytes.size()) + " " + mode + " " + time);
    client.sendBytes(bytes);
    return ProtocolClient::last(client.readReply());
  }

  // The only session directory in the spool, "" when there is none or several.
  std::string onlySessionDir() const {
    std::vector<std::string> dirs;
    for (const auto& entry : fs::directory_iterator(inst_.spoolDir)) {
      if (fs::exists(entry.path() / "TRVserver.info")) dirs.push_back(entry.path().string());
    }
    return dirs.size() == 1 ? dirs[0] : "";
  }

  TestInstallation inst_;
  std::unique_ptr<ServerProcess> server_;
};

}  // namespace protocol_test
