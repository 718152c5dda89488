// SimIo: reading and writing the medium files of simulated discs.
#pragma once

#include <cstdint>
#include <string>

namespace SimIo {

// Writes all `n` bytes at `offset`; false on an error.
bool writeAt(int fd, const void* buf, size_t n, int64_t offset);
// Asks for a 1 MiB buffer when `fd` is a pipe, so that a drive reading whole
// chunks saves the writer of the data most of its wake-ups; nothing otherwise.
void widenPipe(int fd);
// Reads up to `n` bytes, stopping early only at end of file; -1 on an error.
ssize_t readFull(int fd, void* buf, size_t n);
// Moves up to `n` bytes from `in` into `out` at `outOffset`, stopping early only at
// the end of the input; -1 on an error. `in` is read at `*inOffset`, which moves on,
// or from its own position when `inOffset` is null (a pipe). The bytes go from a pipe
// by splice(2) and from a file by copy_file_range(2), so that they never pass through
// this process; through a buffer where the kernel cannot move them itself.
ssize_t moveAt(int in, int64_t* inOffset, int out, int64_t outOffset, size_t n);
// Reads `n` bytes at `offset`, zeros past the end of the file; false on an error.
bool readAt(int fd, void* buf, size_t n, int64_t offset);
// Inverts the byte at `offset`; false on an error or past the end of the file.
bool flipByte(int fd, int64_t offset);
// The volume space size recorded in the ISO 9660 primary volume descriptor of the
// session starting at block `start`, or -1 when there is none.
int64_t isoVolumeBlocks(int fd, int64_t start);
// Copies the descriptor set of the session at `from` (blocks from+16 up to its
// terminator) to blocks 16 and up, as rewritable DVDs keep the newest one there.
bool copyVolumeDescriptors(int fd, int64_t from);

}  // namespace SimIo
