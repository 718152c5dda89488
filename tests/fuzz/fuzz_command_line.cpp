// Fuzz harness: a hostile command line through word splitting, argument decoding at
// every protocol level and name encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The connection cuts a line at its first NUL, LF or CR and keeps 1023 bytes.
  std::string_view line = input.substr(0, std::min<size_t>(input.find_first_of(std::string_view("\0\n\r", 3)), 1023));
  for (int level : {1, 3, 4}) {
    for (bool utf8 : {false, true}) {
      CommandLine words;
      words.split(line);
      if (words.count() > CommandLine::kMaxWords) std::abort();
      words.decodeArguments(level, utf8);
      for (int32_t i = 0; i < words.count(); i++) {
        const std::string& w = words.word(i);
        if (w.size() > CommandLine::kMaxWordLength) std::abort();
        // Decoding never produces a NUL: file names and log lines rely on it.
        if (i > 0 && w.find('\0') != std::string::npos) std::abort();
        std::string shown = CommandLine::encodeName(w);
        // What a hint shows is plain printable text that decodes back to the name.
        for (char c : shown) {
          if (c < 33 || c > 126) std::abort();
        }
        if (utf8 && CommandLine::decode(shown, 4, true) != w) {
          // Only invalid UTF-8 may not survive the round trip.
          bool ascii = true;
          for (unsigned char c : w) ascii = ascii && c < 128;
          if (ascii) std::abort();
        }
        (void)CommandLine::hasDotDotComponent(w);
      }
      (void)words.join();
    }
  }
  int64_t value = 0;
  (void)CommandLine::parseDecimal(line, value);
  (void)CommandLine::parseOctal(line, value);
  return 0;
}
