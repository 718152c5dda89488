// Exception: formatted messages cut to 4095 characters.
#include "Exception.h"

#include <cstdarg>
#include <cstdio>

Exception::Exception(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  message.assign(text);
}

Exception::Exception(String* text) {
  // A null pointer leaves the message as it was constructed; other text must be assigned before
  // its chain is freed.
  if (text != nullptr) message.assign(*text);
  String::free(text);
}
