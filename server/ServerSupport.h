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

// How long a writer client may take: a command line must be whole within `lineMs` of
// its first byte, and a connection that runs no job is closed after `idleMs` without
// a command. The daemon's starter (never a client) may shorten both for tests through
// the environment: TRVtestLineSeconds and TRVtestIdleSeconds.
struct ClientTimeLimits {
  int32_t lineMs;
  int32_t idleMs;
};
const ClientTimeLimits& clientTimeLimits();
// `standard` seconds, or fewer when the environment variable `name` holds a smaller
// positive number: how the daemon's starter shortens a limit for tests, never
// lengthens one.
int32_t testSeconds(const char* name, int32_t standard);

enum class LineRead {
  kLine,  // a line (or a piece of `size` - 1 bytes) is in the buffer
  kEnd,   // end of input or a read error before any byte
  kIdle,  // no first byte within idleMs
  kSlow,  // the line did not become whole within lineMs
};
// Reads one command line, its line end included, into `buffer` (NUL-terminated). A
// longer line is read in pieces of `size` - 1 bytes; a piece that its line end ("\n"
// or "\r\n") follows right away is a whole line, and the line end is consumed with it.
// A negative `idleMs` waits for the first byte for ever.
LineRead readCommandLine(FILE* stream, char* buffer, size_t size, int32_t idleMs, int32_t lineMs);
// Hands a session directory to the spool store for removal; nothing when no store exists.
void removeStoredSession(const std::string& dirName);
// Eight capital letters from the system's random source. Throws when it fails.
std::string randomAccountPassword();
// True when anybody on the machine may read `path`: read permission for others on the
// file itself and search permission for others on every directory above it.
bool readableByEverybody(const char* path);
