// Small helpers for paths and standard C streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Creates, with mode 0700, every directory named by a prefix of `path` that ends just
// before a "/"; the last component is not created. Errors are ignored.
void createParentDirectories(const char* path);

// Reads and discards up to `count` bytes in pieces of at most 16384, stopping at end of file.
void skipBytes(FILE* stream, int64_t count);

// Waits until the stream's descriptor is readable: positive when readable, 0 on
// time-out, -1 on error. An interrupted wait is restarted.
int waitReadable(FILE* stream, int32_t seconds);

// The system's text for an error number (thread-safe).
std::string errnoText(int err);
