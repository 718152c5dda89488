// JobTimes: the waits and limits of the burn jobs.
#include "burn/JobTimes.h"

#include <cstdlib>
#include <cstring>

// The initializer runs once even when several threads call first, and the object is never freed,
// so the reference stays valid until the process ends.
const JobTimes& JobTimes::get() {
  static const JobTimes* times = [] {
    auto* t = new JobTimes;
    if (const char* text = std::getenv("TRVjobTimes")) parse(text, t);
    return t;
  }();
  return *times;
}

void JobTimes::parse(const std::string& text, JobTimes* times) {
  struct Field {
    const char* name;
    int32_t JobTimes::*value;
    // Smaller values are ignored, not raised: "mediumPoll=0" leaves the default of 5.
    int32_t minimum;
  };
  static const Field kFields[] = {
      {"reservationSeconds", &JobTimes::reservationSeconds, 0}, {"mediumPoll", &JobTimes::mediumPoll, 1},
      {"silence", &JobTimes::silence, 1},                         {"fixatingTicks", &JobTimes::fixatingTicks, 1},
      {"writeSilence", &JobTimes::writeSilence, 1},               {"dvdSilence", &JobTimes::dvdSilence, 1},
      {"leadOutSilence", &JobTimes::leadOutSilence, 1},           {"copySilence", &JobTimes::copySilence, 1},
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    // Skips the comma; after the last item start lies beyond the text and the loop ends.
    start = end + 1;
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string name = item.substr(0, eq);
    const char* digits = item.c_str() + eq + 1;
    char* stop = nullptr;
    long value = std::strtol(digits, &stop, 10);
    // Refuses an empty number, trailing characters as in "5s", and values above 86400; an
    // overflowing number comes back as LONG_MAX and falls under the same limit.
    if (stop == digits || *stop != '\0' || value > 86400) continue;
    for (const Field& f : kFields) {
      if (name == f.name && value >= f.minimum) times->*(f.value) = static_cast<int32_t>(value);
    }
  }
}
