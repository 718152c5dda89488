// Mail: one message handed to the system's mail program.
#pragma once

#include <string>

namespace Mail {

// Runs "mail -s `subject` `address`" without a shell, writes `text` to it and waits
// for it to end; returns its result (0 when the mail program took the message).
// The caller checks `address` first: it must not begin with "-". Throws the process
// runner's Exception when the mail program cannot be started.
int send(const char* subject, const std::string& address, const std::string& text);

}  // namespace Mail
