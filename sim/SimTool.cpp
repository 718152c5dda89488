// SimTool: output, rights and the error boundary shared by the drive tool stand-ins.
#include "sim/SimTool.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "lang/Exception.h"
#include "sim/Rights.h"

namespace SimTool {

// Wraps a tool's printing and its main program, flushing after each print and passing errors to
// the tool's own handler.
void out(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
}

void err(const char* format, ...) {
  std::fflush(stdout);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fflush(stderr);
}

int run(int argc, char** argv, int (*body)(int argc, char** argv), int (*onError)(const char* message)) {
  Rights::dropSetUserId();
  try {
    return body(argc, argv);
  } catch (Exception* e) {
    // The exception was thrown as a pointer, so it is owned here and deleted after `onError` has
    // used its text.
    std::unique_ptr<Exception> owned(e);
    return onError(owned->text());
  }
}

}  // namespace SimTool
