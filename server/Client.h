// Client: the client of one writer-protocol connection as the server knows it: its
// address, the names it gave, its login, and what the connection record keeps of it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "lang/String.h"

// Texts the client chose never hold a control character here: they become parts of
// log lines, record lines and directory names. Used by the connection's own thread
// only.
class Client {
 public:
  // The connection begins now.
  Client() : startTime_(time(nullptr)) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Finds the peer's IPv4 address on the socket `fd` and logs it; "unknown" stays
  // when there is none.
  void findPeer(int fd);

  time_t startTime() const { return startTime_; }
  // The peer's address in dotted form, or "unknown".
  const String& peerName() const { return peerName_; }
  // The account name after a login, or the identity made of the client's texts;
  // "unknown" at first.
  const std::string& user() const { return user_; }
  bool loggedIn() const { return passwordHash_ != "unknown"; }

  // "system" [name [version]] and "user" [id [name]]: the client's own texts, and
  // the identity made of them while the client has none.
  void setSystem(const std::string* name, const std::string* version);
  void setUser(const std::string* id, const std::string* name);
  // A successful login as the account `user`, whose password hash is `hash`.
  void loggedInAs(const std::string& user, const std::string& hash);

  // The failed logins of this connection since its last success.
  int32_t loginFailures() const { return loginFailures_; }
  void loginFailed() { loginFailures_++; }

  // The sizes announced by the upload commands, for the connection record.
  void announce(int64_t bytes) { bytesAnnounced_ += bytes; }
  // logDir + "/" + user + "/" + the start as fourteen digits + "." + the job count
  // (three digits at least): a new path for the trace file of the next job; the
  // caller owns it.
  String* nextTraceFileName();
  // Appends the connection's line to "connects" in logDir: start, user, duration and
  // bytes announced. Nothing when the file cannot be opened.
  void writeRecord() const;

 private:
  const time_t startTime_;
  String peerName_{"unknown"};
  std::string systemName_ = "unknown";
  std::string systemVersion_ = "unknown";
  std::string clientUserId_ = "unknown";
  std::string clientUserName_ = "unknown";
  std::string user_ = "unknown";
  std::string passwordHash_ = "unknown";
  int32_t loginFailures_ = 0;
  int64_t bytesAnnounced_ = 0;
  int32_t jobCount_ = 0;
};
