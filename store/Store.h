// Store: the spool directory, its space accounting, the session slots and the
// waiting line for a free slot.
//
// One directory per session lies directly below the spool directory; a directory
// is a session directory exactly when it holds the session info file, and the
// store ignores every other entry. Every byte a session stores passes through
// write(), which keeps the spool within its limits and deletes the oldest inactive
// sessions when space runs out. Sizes are accounted in kilobytes.
//
// An anonymous client's upload makes room only by deleting anonymous sessions: the
// sessions of registered accounts are never deleted for it, and it fails instead.
//
// Connection threads share one store. `lock_` serialises session creation,
// removal and the bookkeeping of every write (accounting, limits, reclaiming, the
// wait behind a burning disc), while the bytes are written outside it; the slots
// sit behind their own lock so that a session ending never waits for an upload
// that is waiting for a burning disc.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proc/Queue.h"
#include "store/Session.h"
#include "store/StoreSettings.h"

class Requester;

class Store : public std::enable_shared_from_this<Store> {
 public:
  static constexpr int32_t kMaxWriters = 20;

  // Builds the store over `settings.spoolDir`, truncating the writers' image files
  // when images are not made on the fly, and counts the sessions already there.
  // Throws "can't stat spoolDir", "can't create imageFile", "can't stat imageFile",
  // "spoolDir does not exist". A Store must be owned by a std::shared_ptr: its
  // sessions keep it alive.
  explicit Store(const StoreSettings& settings);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // ---- The process-wide store: none before the first configuration load and
  // while the last build failed. rebuild() replaces it after a load; it runs only
  // while no connection holds a session.
  static std::shared_ptr<Store> current();
  // Builds a new store from the active configuration; a failure is logged and
  // leaves no store.
  static void rebuild();
  static void clear();

  // The directory name of a session: owner and session name with "/" and "-"
  // replaced by "_", joined by "-", at most 64 characters.
  static std::string sessionDirName(const char* owner, const char* sessionName);
  // The owner of an anonymous client's sessions: ":" and the client's name, which
  // no account name can hold.
  static std::string anonymousOwner(const std::string& clientName);
  // True for the directory name of an anonymous client's session.
  static bool isAnonymousSession(const std::string& dirName);

  // Which sessions a write may delete to make room.
  enum class Room {
    kAnySession,        // the oldest inactive sessions, whoever owns them
    kAnonymousOnly,     // only inactive sessions of anonymous clients
  };

  // Waits for a free slot (the client receives rank hints and may cancel), then
  // creates the session or reopens it; `fresh` replaces an existing session of the
  // name. The caller owns the session. Throws "Waiting for session cancelled.",
  // "The session ID is already active.", "Cannot get session directory.",
  // "internal error in Store::createSession3", "too many users at the same time" and
  // the errors of the Session constructor; a failure leaves no slot taken and the
  // connection out of the waiting line.
  std::unique_ptr<Session> openSession(Requester& connection, const char* owner, const char* sessionName, bool fresh);
  // True when an open session has the directory name `dirName`.
  bool isActive(const char* dirName) const;
  // Frees the slot of `session` and takes its connection out of the waiting line.
  void unregister(Session* session);
  // Deletes an inactive session; throws "Cannot remove an active session.".
  void removeSession(const char* dirName);
  // Appends to `names` the session names of `owner`, at most `max`; returns how many.
  int32_t listSessions(const char* owner, std::vector<std::string>& names, int32_t max) const;
  // The counters of a stored session, zeros when it does not exist.
  SessionCounts getSessionInfo(const char* owner, const char* sessionName) const;
  // Deletes the oldest inactive sessions (those `room` allows) until the limits
  // hold; throws "out of disk space" when nothing is left to delete.
  void freeSpace(Room room = Room::kAnySession);
  // Writes `length` bytes to `fd`, a file of a session, with accounting and
  // reclaiming among the sessions `room` allows; writes into different files run at
  // the same time. Throws "bad file descriptor", "file to big", "hardware error",
  // "out of disk space", "unknown error"; bytes written before a failure stay (the
  // session removes the file).
  void write(int fd, const char* data, int32_t length, Room room);
  // Takes back `kb` kilobytes that write() counted for a file that was removed.
  void release(int32_t kb);

  // ---- Figures for the status page; read without the store's locks.
  const std::string& spoolDir() const { return spoolDir_; }
  int32_t maxOpenSessions() const { return maxOpenSessions_; }
  int32_t openSessions() const { return openSessions_.load(std::memory_order_relaxed); }
  int32_t sessionsTotal() const { return sessionsTotal_.load(std::memory_order_relaxed); }
  int32_t sizeKB() const { return sizeKB_.load(std::memory_order_relaxed); }
  int32_t limitKB() const { return limitKB_; }
  int32_t blockSize() const { return blockSize_; }
  int32_t maxMBytesPerSession() const { return settings_.maxMBytesPerSession; }
  bool removeSessions() const { return settings_.removeSessions; }
  const StoreSettings& settings() const { return settings_; }

  // Deletes `path` and everything below it without following links. With
  // `waitForWriters` each step first waits while a disc is being written from a
  // buffer that is not full.
  static void removeTree(const std::string& path, bool waitForWriters);
  // True when `dir` is a directory (not a link) holding the session info file.
  static bool isSessionDirectory(const std::string& dir);

 private:
  // What the last look at the file system found, so that uploads far from the
  // limits need no statistics call per chunk.
  struct SpaceView {
    bool valid = false;
    int64_t freeBlocks = 0;
    int64_t reservedBlocks = 0;
    int64_t bytesSince = 0;  // written since the look
    std::chrono::steady_clock::time_point when;
  };

  Session* createSession(Requester& connection, const std::string& name, bool fresh);
  void removeSessionDirectory(const std::string& name);
  // Returns false when no inactive session is left; `skip` holds names that could
  // not be deleted in this round.
  bool removeOldestInactiveSession(std::vector<std::string>& skip, Room room);
  bool limitsHold(bool look);
  int64_t imageReserveBlocks() const;
  int64_t blocksOf(int64_t bytes) const;
  void reclaim(bool force, Room room);
  void addSize(int64_t kb);
  static void waitWhileWriting();

  const StoreSettings settings_;
  std::string spoolDir_;
  int32_t maxOpenSessions_ = 1;
  int32_t blockSize_ = 4096;
  int32_t reservedBlocks_ = 0;
  int32_t limitKB_ = 0;
  std::array<bool, kMaxWriters> sameDevice_{};
  Queue waiting_;  // connections that want a session; has its own lock

  std::mutex lock_;  // guards sessionsTotal_ and sizeKB_ changes, space_, forcedReclaims_ and the spool directory
  std::atomic<int32_t> sessionsTotal_{0};
  std::atomic<int32_t> sizeKB_{0};
  SpaceView space_;
  uint64_t forcedReclaims_ = 0;  // sessions deleted because a write found the disk full

  mutable std::mutex slotsLock_;  // guards slots_ and openSessions_ changes
  std::vector<Session*> slots_;
  std::atomic<int32_t> openSessions_{0};
};
