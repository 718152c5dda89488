// Small helpers for paths, owners and standard C streams.
#pragma once

#include <sys/types.h>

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

// Gives the file `name` of the directory `dirFd` (AT_FDCWD: a path) the owner `uid`
// and group `gid` when it is a regular file with no other name. Never through a
// link, and never a hard link of a file that lives elsewhere: whoever may write the
// directory must not be able to make root give away a file they chose. Returns 0,
// else the error number: ELOOP for a link, EINVAL for another kind of file, EMLINK
// for a file with several names, or the error of the open or the owner change.
int giveRegularFile(int dirFd, const char* name, uid_t uid, gid_t gid);
