// Cdrdao: the cdrdao copy output parser.
#include "burn/Cdrdao.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "config/Config.h"

namespace {

// Builds the command line of a cdrdao copy and turns the tool's output into progress figures. Each
// line read passes through the parser, which resets the per-line state, notes a copied data track
// in the caller's medium record, stores written and total megabytes, or keeps an error text. The
// figures belong to the latest progress line, while the error text stays until a later error
// replaces it.
int32_t clampInt(long long value) { return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int32_t>(value); }

}  // namespace

Cdrdao::Cdrdao(MediumInfo* medium) : Cdrdao(Config::instance().getToolPath("cdrdao"), medium) {}

Cdrdao::Cdrdao(const char* program, MediumInfo* medium) : Process(program), medium_(medium) {}

std::vector<std::string> Cdrdao::copyArguments(const std::string& configuredArgs, bool simulate, int32_t speed,
                                               const std::string& sourceDev, const std::string& dev) {
  std::vector<std::string> args = {"copy", "-n", "--on-the-fly"};
  size_t start = 0;
  // Splits at blanks and tabs and drops empty pieces, so "--a  --b" adds two words; quotes have no
  // special meaning here.
  while (start < configuredArgs.size()) {
    size_t end = configuredArgs.find_first_of(" \t", start);
    if (end == std::string::npos) end = configuredArgs.size();
    if (end > start) args.push_back(configuredArgs.substr(start, end - start));
    start = end + 1;
  }
  if (simulate) args.emplace_back("--simulate");
  args.emplace_back("--speed");
  // A speed of zero or below becomes 1.
  args.push_back(std::to_string(speed > 0 ? speed : 1));
  for (const char* word : {"-v", "2", "--source-device"}) args.emplace_back(word);
  args.push_back(sourceDev);
  args.emplace_back("--device");
  args.push_back(dev);
  return args;
}

const char* Cdrdao::readLine(int32_t timeoutSeconds) {
  const char* line = Process::readLine(timeoutSeconds);
  if (line != nullptr) {
    parseLine(line);
  } else {
    // Without this, the end of output would still count as the last progress line.
    progress_ = false;
  }
  return line;
}

void Cdrdao::parseLine(const char* line) {
  progress_ = false;
  buffer_ = 100;
  long long track = 0, flags = 0, written = 0, total = 0, buffer = 0;
  if (std::sscanf(line, "%lld DATA %lld", &track, &flags) == 2) {
    if (track == 1) medium_->dataTrackCopied = 1;
    return;
  }
  int n = std::sscanf(line, "Wrote %lld of %lld MB (Buffer %lld", &written, &total, &buffer);
  // "Wrote 12 of 600 MB (Buffers 100%  98%)" stops the first scan at the "s" with n at 2; the
  // second scan then yields 100, the first of the two buffers.
  if (n < 3) {
    // cdrdao 1.2 reports its own buffer and the drive's: "(Buffers 100%  98%)".
    if (n == 2 && std::sscanf(line, "Wrote %lld of %lld MB (Buffers %lld", &written, &total, &buffer) == 3) n = 3;
  }
  if (n >= 2) {
    mbWritten_ = clampInt(written);
    mbTotal_ = clampInt(total);
    buffer_ = n >= 3 ? clampInt(buffer) : 100;
    progress_ = true;
    return;
  }
  if (std::strncmp(line, "ERROR:", 6) == 0) lastError_ = line;
}
