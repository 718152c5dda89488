// AtomicFile: writes a file that must never be seen half-written.
//
// The text goes to a temporary file in the same directory, is flushed to disk and
// renamed over the target, so a crash or a full disk leaves the old file or the new
// one, never a mixture.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace AtomicFile {

// Replaces `path` with `content`. The new file gets `mode`, or, when `mode` is -1 and
// the file exists, the permission bits of the old one (0600 for a new file).
// Throws an Exception naming the path when any step fails; the old file then stays.
void write(const std::string& path, std::string_view content, mode_t mode = static_cast<mode_t>(-1));

}  // namespace AtomicFile
