// StoreFixture: a throw-away spool directory, a fake connection and client input
// streams for the store, session and audio tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lang/Exception.h"
#include "proc/Queue.h"
#include "proc/Requester.h"
#include "store/Store.h"
#include "store/StoreSettings.h"
#include "support/FileContents.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace storetest {

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline int64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The connection side of the waiting line: rank hints are collected instead of
// sent, and a cancel can be requested from another thread.
class FakeConnection : public Requester {
 public:
  explicit FakeConnection(int32_t number) : number_(number) {}

  int32_t requestNumber() const override { return number_; }
  int waitForService(Queue& queue, int32_t maxRank, int32_t key) override {
    int32_t rank = queue.getRank(key);
    int32_t previous = rank + 1;
    while (rank > maxRank) {
      if (rank < previous) {
        std::lock_guard<std::mutex> guard(lock_);
        hints_.push_back("rank " + std::to_string(rank - maxRank));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (cancel.load()) return 1;
      previous = rank;
      rank = queue.getRank(key);
    }
    return 0;
  }
  const char* requesterUser() const override { return "tester"; }
  const char* requesterHost() const override { return "127.0.0.1"; }

  std::vector<std::string> hints() const {
    std::lock_guard<std::mutex> guard(lock_);
    return hints_;
  }

  std::atomic<bool> cancel{false};

 private:
  int32_t number_;
  mutable std::mutex lock_;  // guards hints_
  std::vector<std::string> hints_;
};

inline StoreSettings settingsFor(const std::string& spoolDir) {
  StoreSettings s;
  s.spoolDir = spoolDir;
  s.toolPath = [](const char* tool) { return std::string("/usr/bin/") + tool; };
  return s;
}

// A client stream: the bytes arrive over a real socket from a feeding thread, which
// closes its end after the last byte (a client that goes away) unless told to keep
// it open until the stream is closed.
class ClientStream {
 public:
  explicit ClientStream(std::string bytes, bool hangUp = true) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    stream = ::fdopen(ends[0], "r");
    peer_ = ends[1];
    feeder_ = std::thread([this, data = std::move(bytes), hangUp]() {
      size_t done = 0;
      while (done < data.size()) {
        ssize_t n = ::send(peer_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (hangUp) ::shutdown(peer_, SHUT_WR);
    });
  }
  ClientStream(const ClientStream&) = delete;
  ClientStream& operator=(const ClientStream&) = delete;
  ~ClientStream() {
    ::shutdown(peer_, SHUT_RDWR);
    feeder_.join();
    ::close(peer_);
    std::fclose(stream);
  }
  // The next `n` bytes of the stream (fewer at its end).
  std::string next(size_t n) {
    std::string out(n, '\0');
    out.resize(std::fread(out.data(), 1, n, stream));
    return out;
  }

  FILE* stream = nullptr;

 private:
  int peer_ = -1;
  std::thread feeder_;
};

// Bytes 0..255 repeated, so that a misplaced or lost chunk shows in a comparison.
inline std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return s;
}

}  // namespace storetest
