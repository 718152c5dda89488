// Client: the peer's address, the client's texts, the trace file names and the
// connection record.
#include "server/Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "config/Config.h"
#include "lang/ControlCharacters.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/ServerSupport.h"

namespace {

// Allocated once and never deleted, so a thread still writing its record while the program exits
// finds a live mutex.
std::mutex& connectionRecordLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace

// If the lookup fails or the peer is not IPv4, peerName_ keeps the value it had and nothing is
// logged.
void Client::findPeer(int fd) {
  struct sockaddr_in peer = {};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) return;
  peerName_.assign(text);
  theLog().write(Log::kState, String::tmp.append("peerName <")
                                  ->append(text)
                                  ->append("> port = ")
                                  ->append(static_cast<int32_t>(ntohs(peer.sin_port))));
}

// A null pointer means the word was not sent, and the earlier text stays.
void Client::setSystem(const std::string* name, const std::string* version) {
  if (name != nullptr) systemName_ = withoutControlCharacters(*name);
  if (version != nullptr) systemVersion_ = withoutControlCharacters(*version);
}

void Client::setUser(const std::string* id, const std::string* name) {
  // "noID", in upper or lower case, counts as no id and leaves clientUserId_ as it was.
  if (id != nullptr && strcasecmp(id->c_str(), "noID") != 0) clientUserId_ = withoutControlCharacters(*id);
  if (name != nullptr) clientUserName_ = withoutControlCharacters(*name);
  // The name is composed only while user_ is still "unknown"; later calls update the client's
  // texts but cannot replace a composed or logged-in name.
  if (user_ != "unknown") return;
  if (clientUserId_ == "unknown") {
    // System "Linux" and name "bob" give "Linux-bob"; with the id "7" the other branch gives
    // "Linux-7-bob".
    user_ = systemName_ + "-" + clientUserName_;
  } else {
    user_ = systemName_ + "-" + clientUserId_ + "-" + clientUserName_;
  }
}

void Client::loggedInAs(const std::string& user, const std::string& hash) {
  // Clears only this connection's count; login also weighs the peer address's failures, which
  // LoginDelay keeps.
  loginFailures_ = 0;
  user_ = user;
  passwordHash_ = hash;
}

String* Client::nextTraceFileName() {
  // The stamp below uses the connection's start time, the same for each job, so this counter tells
  // the names apart: the first ends in ".001".
  jobCount_++;
  const String& logDir = Config::instance().getActiveValue(ConfigKey::logDir);
  struct tm local = {};
  localtime_r(&startTime_, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, jobCount_);
  return String::tmp.append(logDir)->append("/")->append(user_)->append("/")->append(stamp);
}

void Client::writeRecord() const {
  std::string path;
  try {
    path = Config::instance().getActiveValue(ConfigKey::logDir).str() + "/connects";
  } catch (Exception* e) {
    // Taking over the thrown pointer frees it, and a missing logDir costs the record without an
    // exception reaching the caller.
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kRequest, String::tmp.append("connection record not written: ")->append(owned->message));
    return;
  }
  int64_t seconds = static_cast<int64_t>(time(nullptr) - startTime_);
  // The wall clock may have been set back since the start.
  if (seconds < 0) seconds = 0;
  // Whole days are dropped to fit the hour field: 90061 seconds become 3661, written as 01:01:01.
  seconds %= 86400;
  // One line whatever the client called itself: no control character, and room for
  // the whole name so that the line end is never cut off.
  std::string name = withoutControlCharacters(user_);
  std::vector<char> text(name.size() + 128);
  std::snprintf(text.data(), text.size(), "%s %-20s %02d:%02d:%02d %10lld\n", formatDayTime(startTime_).c_str(),
                name.c_str(), static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60), static_cast<long long>(bytesAnnounced_));
  // Connections ending together append one after another, from open to close.
  std::lock_guard<std::mutex> guard(connectionRecordLock());
  FILE* record = std::fopen(path.c_str(), "a");
  if (record == nullptr) return;
  std::fputs(text.data(), record);
  std::fclose(record);
}
