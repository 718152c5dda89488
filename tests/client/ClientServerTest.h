// ClientServerTest: the fixture of the client's tests against a real server on a throw-away installation.
#pragma once

#include <crypt.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientRunner.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

inline void writeBytes(const std::string& path, const std::string& bytes, mode_t mode, time_t mtime) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  chmod(path.c_str(), mode);
  timeval times[2] = {{mtime, 0}, {mtime, 0}};
  utimes(path.c_str(), times);
}

inline void setTime(const std::string& path, time_t mtime) {
  timeval times[2] = {{mtime, 0}, {mtime, 0}};
  utimes(path.c_str(), times);
}

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A running server with one account ("alice", password "s3cret!x"), and the built
// client run against it.
class ClientServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "s3cret!x";

  void startServer(const std::string& extraConfig = "") {
    inst_.writeSimulatedConfig(extraConfig);
    addAccount(kUser, kPassword);
    passwordFile_ = inst_.writeFile("client/password", std::string(kPassword) + "\n");
    server_ = std::make_unique<ServerProcess>(inst_);
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  // A server that writes and verifies CDs on the simulated writer w1 with short waits: a
  // reservation of 8 seconds, a look for a disc every second. The tray stays
  // closed at the reservation, so that a disc inserted before is found.
  void startBurnServer(const std::string& extraConfig = "") {
    inst_.writeSimulatedConfig("ejectOnReservation = off\n" + extraConfig, {.cdrdao = false, .verify = true, .dvd = false});
    addAccount(kUser, kPassword);
    passwordFile_ = inst_.writeFile("client/password", std::string(kPassword) + "\n");
    server_ = std::make_unique<ServerProcess>(
        inst_, std::vector<std::string>{},
        std::map<std::string, std::string>{
            {"TRVjobTimes", "reservationSeconds=8,mediumPoll=1,silence=20,fixatingTicks=120,writeSilence=30"}});
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  // Uploads a small tree into the stored session `name`; returns the tree.
  std::string uploadSession(const std::string& name, const std::string& fileName, const std::string& bytes) {
    std::string tree = inst_.root + "/upload/" + name;
    std::filesystem::create_directories(tree + "/docs");
    writeBytes(tree + "/docs/" + fileName, bytes, 0644, 1000000000);
    ClientRunner::Result r = client(asAlice({"upload", "-s", name, tree}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return tree;
  }

  // The file `path` of the session that starts at `sector` of the disc in w1.
  std::string fromDisc(const std::string& path, long sector = 0) {
    std::string command = "isoinfo -R -T " + std::to_string(sector) + " -i '" + inst_.simDir + "/w1/medium' -x '" +
                          path + "' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  void addAccount(const std::string& user, const std::string& password) {
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), "Zq", &data);
    ASSERT_NE(hash, nullptr);
    std::ofstream(inst_.configDir + "accounts", std::ios::app) << user << ":" << (hash + 2) << ":\n";
  }

  std::vector<std::string> withServer(std::vector<std::string> args, int port = 0) {
    // A stalled server fails the test within the time rather than hanging it.
    std::vector<std::string> all = {"-H", "127.0.0.1", "-p", std::to_string(port == 0 ? inst_.port : port),
                                    "--timeout", "30"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  std::vector<std::string> asAlice(std::vector<std::string> args, int port = 0) {
    args.insert(args.begin(), {"-u", kUser, "--password-file", passwordFile_});
    return withServer(args, port);
  }

  ClientRunner::Result client(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                              const std::string& input = "") {
    return ClientRunner::run(scratch(), args, env, input);
  }

  std::string scratch() {
    std::string dir = inst_.root + "/client";
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::string sessionDir(const std::string& owner, const std::string& name) {
    return inst_.spoolDir + "/" + owner + "-" + name;
  }

  TestInstallation inst_;
  std::unique_ptr<ServerProcess> server_;
  std::string passwordFile_;
};

