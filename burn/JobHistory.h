// JobHistory: the history files of the burn jobs ("sessions", "CDinfos"), the status
// page's record of each burn, and the failure mail to the administrator.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class BurnConnection;

namespace JobHistory {

// Appends the lines of one finished copy or failure of kind "S" (data session), "I"
// (other session) or "C" (copy) with `status` ("OK" or the error text), records it on
// the status page and, for a failure, mails the administrator (eMailOnError).
void writeHistory(BurnConnection& c, const char* kind, const char* status);
// Empties the held writer's image file when sessions are removed and images are not
// made on the fly; after a failed job (`failed`) whatever sessions do, so that a
// partial image (mkisofs stopped by a full spool, say) gives its room back. An image
// the server cannot truncate (made by a tool with other rights) is removed.
void clearImageFile(BurnConnection& c, bool failed);

// One word of a history line: control characters become "_", and with `blanksToo`
// blanks as well, so that the line keeps its fields whatever a user name holds.
std::string historyWord(const std::string& text, bool blanksToo);
// The line of "sessions" (with its newline) for the given values.
std::string sessionsLine(time_t now, const std::string& user, int64_t preparationSeconds, int64_t writerSeconds,
                         uint64_t bytes, const char* kind, const std::string& status);

}  // namespace JobHistory
