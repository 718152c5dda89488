// ProgressMeter: the one-line progress bar of an upload on a terminal.
#include "client/ProgressMeter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A rate measured over less time than this says nothing yet.
constexpr double kMinRateSeconds = 0.5;

// write may accept only part of the text, so the loop goes on from where it stopped.
void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return;  // a vanished terminal must not stop the upload
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

// The clock for the rate starts here, so time spent between construction and the first byte lowers
// the rate shown.
ProgressMeter::ProgressMeter(int fd, bool enabled, uint64_t totalBytes)
    : fd_(fd), enabled_(enabled), total_(totalBytes), start_(std::chrono::steady_clock::now()) {}

ProgressMeter::~ProgressMeter() {
  // finish() clears drawn_, so a finished meter gets no second line end here.
  if (drawn_) writeAll(fd_, "\n");
}

std::string ProgressMeter::formatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // Divides until the value is below 1024 or the last unit is reached: 5242880 bytes are 5120.0
  // KiB, then "5.0 MiB". Beyond TiB only the number grows.
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string ProgressMeter::formatDuration(uint64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
             static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  } else {
    snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60), static_cast<unsigned>(seconds % 60));
  }
  return text;
}

std::string ProgressMeter::format(uint64_t done, uint64_t total, double elapsedSeconds, int width) {
  // Raising the total keeps `total - done` from wrapping around below zero and the bar from being
  // filled beyond its width.
  if (done > total) total = done;
  // The cast cuts off the fraction, so 999 of 1000 bytes show 99%. An empty upload counts as
  // complete, which also avoids dividing by zero.
  int percent = total == 0 ? 100 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));

  std::string rate = "--";
  std::string left = "--:--";
  // A complete upload shows its rate even if it took less than the minimum time. `done > 0` keeps
  // the rate above zero, as it is the divisor for the time left.
  if ((elapsedSeconds >= kMinRateSeconds || (done == total && elapsedSeconds > 0)) && done > 0) {
    double bytesPerSecond = static_cast<double>(done) / elapsedSeconds;
    rate = formatBytes(static_cast<uint64_t>(bytesPerSecond));
    // Adding 0.5 rounds to the nearest second: 250 of 1000 bytes after 1 second leave 750 / 250 =
    // 3 seconds, shown as "0:03".
    left = formatDuration(static_cast<uint64_t>(static_cast<double>(total - done) / bytesPerSecond + 0.5));
  } else if (done == total) {
    left = formatDuration(0);
  }

  char head[8];
  snprintf(head, sizeof head, "%3d%%", percent);
  std::string tail = "  " + formatBytes(done) + " of " + formatBytes(total) + "  " + rate + "/s  " + left + " left";

  std::string line = head;
  // The bar takes what the figures leave; below 10 columns it is not worth drawing.
  int barWidth = width - static_cast<int>(line.size() + tail.size()) - 3;
  // The 3 taken off above are the blank and the two brackets. With width 79, a head of 4 and a
  // tail of 44 columns the bar gets 28, and a quarter done fills 7 of them.
  if (barWidth >= 10) {
    int filled = total == 0 ? barWidth : static_cast<int>(static_cast<double>(done) * barWidth / static_cast<double>(total));
    line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), '-') + "]";
  }
  line += tail;
  // A line wider than the terminal would wrap, and the "\r" of the next draw would return only to
  // the start of its last row.
  if (width > 0 && static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
  return line;
}

int ProgressMeter::width() const {
  winsize size{};
  // One column stays free so that the cursor does not reach the edge and wrap; the fallback of 79
  // is the same for 80 columns.
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col - 1;
  return 79;
}

void ProgressMeter::update(uint64_t doneBytes) {
  done_ = doneBytes;
  draw(false);
}

void ProgressMeter::finish() {
  // Forced, because the last update may have been skipped by the time limit in draw(). Clearing
  // enabled_ below makes later updates draw nothing.
  draw(true);
  if (drawn_) writeAll(fd_, "\n");
  drawn_ = false;
  enabled_ = false;
}

void ProgressMeter::draw(bool force) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // A skipped draw loses nothing: update() has already stored the amount, and the next draw shows
  // it. The first draw is never held back.
  if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  double elapsed = std::chrono::duration<double>(now - start_).count();
  // "\r" and clearing to the end of the line keep a shrinking line clean.
  writeAll(fd_, "\r" + format(done_, total_, elapsed, width()) + "\033[K");
  drawn_ = true;
}
