// randomCapitals: capitals from getrandom without a bias.
#include "lang/RandomText.h"

#include <sys/random.h>

#include <cerrno>

#include "lang/Exception.h"
#include "lang/FileUtil.h"

std::string randomCapitals(size_t count) {
  std::string text;
  while (text.size() < count) {
    unsigned char bytes[16];
    ssize_t n = ::getrandom(bytes, sizeof bytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw new Exception("Cannot get random bytes: %s", errnoText(errno).c_str());
    }
    // 256 is not a multiple of 26: bytes from 234 up are dropped so that every letter
    // is equally likely.
    for (ssize_t i = 0; i < n && text.size() < count; ++i) {
      if (bytes[i] < 234) text += static_cast<char>('A' + bytes[i] % 26);
    }
  }
  return text;
}
