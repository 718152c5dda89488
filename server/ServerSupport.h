// Small helpers of the writer-protocol connection that need no connection object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// The key a waiting job accepts when the client answers "setAcceptKey" without one.
inline constexpr const char* kPlaceholderAcceptKey = "nokeyxx";

// "YYYYMMDD HH:MM:SS" in local time.
std::string formatDayTime(time_t when);
// True when the C stream already holds bytes that a poll of its descriptor cannot see.
bool streamHasBufferedInput(FILE* stream);
// Hands a session directory to the spool store for removal; nothing when no store exists.
void removeStoredSession(const std::string& dirName);
// Eight capital letters from the system's random source. Throws when it fails.
std::string randomAccountPassword();
// True when anybody on the machine may read `path`: read permission for others on the
// file itself and search permission for others on every directory above it.
bool readableByEverybody(const char* path);
