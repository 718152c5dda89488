// DiscNames: the names mkisofs gives a file of the session directory on the disc,
// with the options the server passes it (-full-iso9660-filenames, -joliet,
// -rational-rock, -follow-links).
#pragma once

#include <string>
#include <vector>

#include "verify/IsoSession.h"

namespace DiscNames {

// The names under which `name` (a directory when `directory`) may stand in a
// directory of a session read with `names`, the likeliest first. Rock Ridge keeps
// the name; Joliet keeps up to 64 characters, read as UTF-8 or, where mkisofs took
// the bytes for ISO 8859-1, as those (and as libiso9660 cuts long UTF-8 forms);
// ISO 9660 upper-cases, replaces what it does not allow and cuts to 31 characters.
std::vector<std::string> candidates(const std::string& name, bool directory, IsoSession::Names names);

// The ISO 9660 identifier mkisofs makes of `name`: "README.TXT;1", "A_B.C;1",
// "NOEXT.;1"; directories have neither the version nor an empty extension.
std::string isoName(const std::string& name, bool directory);

// The identifiers mkisofs gives `count` files of one directory whose ISO 9660
// identifier comes out alike as `isoName`: that one for one of them, numbered
// ones for the others ("A_B.;1", "A_B000.;1", "A_B001.;1"). Which file gets which
// depends on mkisofs's sorting, so the caller tells them apart by their bytes.
std::vector<std::string> alikeNames(const std::string& isoName, size_t count);

}  // namespace DiscNames
