// VerifyMain: argument parsing, the run's error boundary and its exit status.
#include "verify/VerifyMain.h"

#include <cdio/logging.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "lang/Exception.h"
#include "verify/Comparison.h"
#include "verify/IsoSession.h"
#include "verify/Report.h"

namespace {

const int kEqual = 0;
const int kDifferent = 1;
const int kFailed = 2;
const int kCancelled = 3;

std::string programName = "TRVverify";

int usage() {
  std::fprintf(stderr,
               "usage: %s [maxSpeed=<n>] <reference> <device>\n"
               "       %s -readISOHeader <block> <device>\n"
               "       %s -imagePath <device>\n",
               programName.c_str(), programName.c_str(), programName.c_str());
  return kFailed;
}

// The library reports a damaged file system through its log, and its own handler
// ends the program on errors; this one keeps the output to the server's form.
void libraryLog(cdio_log_level_t level, const char* message) {
  if (level < CDIO_LOG_ERROR) return;
  // Flushed by hand, because _Exit runs no destructors or exit handlers and need not write out
  // buffered output.
  std::printf("error: the disc's file system is damaged (%s)\n", Report::printable(message).c_str());
  std::fflush(stdout);
  std::_Exit(kFailed);
}

bool parseNumber(const char* text, int64_t max, int64_t* value) {
  // Twelve digits at most, leading zeros included, so the sum below cannot overflow before it is
  // compared with max. Signs and blanks are refused, and *value is set only on success.
  if (*text == '\0' || std::strlen(text) > 12) return false;
  int64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

int readHeader(const char* blockText, const std::string& device, DiscSource& source) {
  int64_t block = 0;
  // 2^40 has 13 digits, so the 12-digit limit of parseNumber() is the one that takes effect here.
  if (!parseNumber(blockText, int64_t{1} << 40, &block)) return usage();
  source.prepare({device});
  try {
    std::unique_ptr<DiscReader> disc = source.open(device);
    std::printf("preparer ID = %s\n", Report::printable(IsoSession::preparer(*disc, block)).c_str());
    return kEqual;
  } catch (Exception* e) {
    // Exceptions are thrown as pointers, so the handler must take ownership to free them. The
    // message goes to stderr, while compare() reports its failures on stdout.
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), Report::printable(owned->text()).c_str());
    return kFailed;
  }
}

int imagePath(const std::string& device, DiscSource& source) {
  source.prepare({device});
  std::string path = source.imagePath(device);
  if (path.empty()) {
    std::fprintf(stderr, "%s: %s is no drive\n", programName.c_str(), Report::printable(device).c_str());
    return kFailed;
  }
  std::printf("image path = %s\n", path.c_str());
  return kEqual;
}

int compare(int speed, const std::string& reference, const std::string& device, DiscSource& source) {
  // The reference is passed too, because it may be a second drive that is opened below.
  source.prepare({device, reference});
  Report report(stdout);
  // The side that an error is blamed on. It has to change before the step that may throw: opening
  // a master names the reference, comparing with it names the device again.
  std::string what = device;
  try {
    // Must come before open(), where SimSource works out the reading speed from the limit.
    source.setSpeedLimit(speed);
    std::unique_ptr<DiscReader> disc = source.open(device);
    Comparison comparison(*disc, report);
    struct stat st;
    // A directory is tested for first, then a drive; all else, even a path that does not exist, is
    // taken as an image file.
    if (::stat(reference.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      comparison.compareTree(reference);
    } else if (source.isDrive(reference)) {
      what = reference;
      std::unique_ptr<DiscReader> master = source.open(reference);
      what = device;
      comparison.compareTrack(*master);
    } else {
      what = reference;
      comparison.compareImage(reference);
    }
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    // A cancel request arrives as an exception too. It must not count as a difference, and it ends
    // with its own line instead of the summary.
    if (report.cancelled()) {
      report.cancelledLine();
      return kCancelled;
    }
    // Counted as a difference so that the summary cannot say "no differences"; the status is still
    // kFailed, whatever was found before.
    report.difference(what, "%s", owned->text());
    report.summary();
    return kFailed;
  }
  report.summary();
  return report.differences() == 0 ? kEqual : kDifferent;
}

}  // namespace

namespace VerifyMain {

int run(int argc, char** argv, DiscSource& source) {
  if (argc > 0 && argv[0] != nullptr) {
    const char* slash = std::strrchr(argv[0], '/');
    programName = slash != nullptr ? slash + 1 : argv[0];
  }
  cdio_log_set_handler(libraryLog);
  if (argc == 4 && std::strcmp(argv[1], "-readISOHeader") == 0) return readHeader(argv[2], argv[3], source);
  if (argc == 3 && std::strcmp(argv[1], "-imagePath") == 0) return imagePath(argv[2], source);
  // Paths the server passes are absolute; a leading "-" is a mistyped option.
  if (argc > 1 && argv[1][0] == '-') return usage();
  int first = 1;
  int64_t speed = 0;
  // Taken as an option only when two paths follow. With a speed limit argc must be 4, without one
  // 3; "maxSpeed=0" is the same as giving no limit.
  if (argc == 4 && std::strncmp(argv[1], "maxSpeed=", 9) == 0) {
    if (!parseNumber(argv[1] + 9, 1000, &speed)) return usage();
    first = 2;
  }
  if (argc != first + 2 || argv[first][0] == '\0' || argv[first + 1][0] == '\0') return usage();
  return compare(static_cast<int>(speed), argv[first], argv[first + 1], source);
}

}  // namespace VerifyMain
