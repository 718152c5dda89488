// InPlaceFile: rewrites a file that its writer may change but whose directory it
// may not.
//
// In the default installation the configuration directory belongs to root while the
// server's own files in it (accounts, the administrator's password) belong to the
// server's account: a temporary file and rename cannot be made there, and must not
// be, or the server's account could replace files that are read with root's rights.
// Where the directory is writable the rewrite goes through AtomicFile; elsewhere
// the whole new text is written over the old one after its room has been reserved,
// so that a full disk is found before a byte of the file changes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace InPlaceFile {

// Replaces the content of `path` (a regular file, never followed through a link when
// written in place) with `content`. `mode` as AtomicFile::write: -1 keeps the
// permission bits of an existing file. Throws an Exception naming the path when any
// step fails; a failure before the first byte is written leaves the file as it was.
void write(const std::string& path, std::string_view content, mode_t mode = static_cast<mode_t>(-1));

// True when this process may create and rename files in the directory of `path`.
bool directoryWritable(const std::string& path);

}  // namespace InPlaceFile
