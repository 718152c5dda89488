// Report: progress, difference and summary lines, and the cancel file check.
#include "verify/Report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

#include "lang/Exception.h"

namespace {

const int64_t kMB = 1 << 20;
const int64_t kProgressStep = 10 * kMB;

}  // namespace

Report::Report(FILE* out) : out_(out), cancelFile_(cancelFile()) {}

std::string Report::cancelFile() { return "/tmp/TRVcancel-" + std::to_string(::getpid()); }

void Report::setTotal(int64_t bytes) {
  total_ = bytes;
  progress();
}

void Report::poll() {
  // lstat looks at the name itself, so another user's link to one of the caller's files is no
  // request.
  struct stat st;
  // Only the caller's own request counts: anybody may make a file in /tmp.
  if (cancelled_ || (::lstat(cancelFile_.c_str(), &st) == 0 && st.st_uid == ::getuid())) {
    // Stays set, so later calls throw even once the file is gone, and compare() can tell a
    // cancelled run from a failed one.
    cancelled_ = true;
    throw new Exception("cancelled");
  }
}

void Report::checked(int64_t bytes) {
  checked_ += bytes;
  poll();
  if (checked_ >= nextProgress_) progress();
}

void Report::progress() {
  // The next multiple of the step: 30 MB after 25 MB. One count that crosses several multiples
  // prints a single line.
  nextProgress_ = (checked_ / kProgressStep + 1) * kProgressStep;
  // Checked bytes round down and the total rounds up: 1.5 MB shows as 1 checked, but as 2 to
  // check.
  std::fprintf(out_, "%lld MB, %lld\n", static_cast<long long>(checked_ / kMB),
               static_cast<long long>((total_ + kMB - 1) / kMB));
  std::fflush(out_);
}

void Report::difference(const std::string& what, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ++differences_;
  std::fprintf(out_, "error: %s: %s\n", printable(what).c_str(), printable(text).c_str());
  std::fflush(out_);
}

void Report::summary() {
  // Rounds to the nearest MB: 1.5 MB gives 2, 1.4 MB gives 1.
  long long mb = static_cast<long long>((checked_ + kMB / 2) / kMB);
  if (differences_ == 0)
    std::fprintf(out_, "verified %lld MB: no differences\n", mb);
  else
    std::fprintf(out_, "verified %lld MB: %d difference%s\n", mb, differences_, differences_ == 1 ? "" : "s");
  std::fflush(out_);
}

void Report::cancelledLine() {
  std::fprintf(out_, "verify cancelled after %lld MB\n", static_cast<long long>(checked_ / kMB));
  std::fflush(out_);
}

std::string Report::printable(const std::string& text) {
  std::string result = text;
  // Without the cast, UTF-8 bytes would be negative where char is signed, and become '?'.
  for (char& c : result)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return result;
}
