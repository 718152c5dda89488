// SimTool: what every stand-in for a drive tool does around its own work.
#pragma once

namespace SimTool {

// Prints one piece of output and flushes it at once: the server reads the tools'
// output while they work, and a line held in a buffer would stall its progress.
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same on standard error, where the real tools print their diagnostics; what
// went to standard output before is flushed first, so that a reader of both
// through one pipe sees the lines in the order they were printed.
void err(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The whole of a tool's main(): gives up set-user-id rights before anything else,
// runs `body`, and turns an Exception that escapes it into `onError(message)`,
// whose result becomes the exit status. `onError` prints in the tool's own way.
int run(int argc, char** argv, int (*body)(int argc, char** argv), int (*onError)(const char* message));

}  // namespace SimTool
