// DvdWriting: writing a session to a DVD with growisofs, formatting a rewritable DVD
// with dvd+rw-format, and blanking one by overwriting it.
#pragma once

#include <string>

class BurnConnection;

// Every run addresses the writer the connection holds and relays the tool's lines as
// MKISOFS lines. growisofs reports failures with errno values, so any result but 0
// fails a write or a blank.
namespace DvdWriting {

// Writes the open session to the DVD in the held writer: a blank rewritable disc (or
// any disc with the format option) is formatted first, then growisofs runs, once more
// for each of up to two failures to open the drive. Throws "unable to open <device>",
// growisofs's error line, "growisofs timeout", "growisofs failed",
// "run_DVDplusRW_format timeout", and, before anything is written, "audio tracks
// cannot be written to a DVD".
void writeDVD(BurnConnection& c);
// One growisofs write of the session; a data session's image comes from the
// configured mkisofs, which growisofs runs in the data track's directory.
void growisofs(BurnConnection& c);
// Formats the DVD in the held writer ("-force" with `force`). Only silence fails it.
void run_DVDplusRW_format(BurnConnection& c, bool force);
// Blanks a rewritable DVD with growisofs: "all" writes zeros over the whole disc, any
// other type an empty file system. A disc that is no DVD±RW goes to cdrecord's blank.
void run_cdrecordBlank(BurnConnection& c, const char* type);
// The empty directory a quick blank writes: "blank" in `homeDir`, made with mode 0700
// when missing. Throws unless it is a real directory (no link), owned by the server,
// closed to others and empty, so that no local user can choose what is written.
std::string blankDirectory(const std::string& homeDir);

}  // namespace DvdWriting
