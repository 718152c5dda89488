// JobDisplay: a job's waiting line, one progress bar per step, and its messages on a terminal.
#include "client/JobDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return;  // a vanished terminal must not stop the job
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void fit(std::string& line, int width) {
  if (width > 0 && static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
}

}  // namespace

JobDisplay::JobDisplay(int fd, bool bars, bool notes) : fd_(fd), bars_(bars), notes_(notes) {}

JobDisplay::~JobDisplay() { endLine(); }

std::string JobDisplay::waitingLine(int rank, const std::vector<std::string>& writers, int width) {
  std::string line = "waiting for a writer";
  if (rank > 0) line += ": rank " + std::to_string(rank);
  for (const std::string& w : writers) line += " | " + w;
  fit(line, width);
  return line;
}

std::string JobDisplay::barLine(const std::string& name, int percent, const std::string& detail, int width) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  std::string label = name;
  if (label.size() < 13) label.resize(13, ' ');
  char figure[8];
  std::snprintf(figure, sizeof figure, "%3d%%", percent);
  std::string tail = std::string(" ") + figure + (detail.empty() ? "" : "  " + detail);
  // The bar takes what the words leave, as if they were of their longest, so that
  // it keeps its length while the figures grow; below 10 columns it is not worth drawing.
  int barWidth = width - static_cast<int>(label.size() + std::max<size_t>(tail.size(), 32)) - 3;
  if (barWidth > 40) barWidth = 40;
  std::string line = label;
  if (barWidth >= 10) {
    int filled = percent * barWidth / 100;
    line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(barWidth - filled), '-') + "]";
  }
  line += tail;
  fit(line, width);
  return line;
}

int JobDisplay::width() const {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col - 1;
  return 79;
}

void JobDisplay::draw(const std::string& line, bool force) {
  auto now = std::chrono::steady_clock::now();
  pending_.clear();
  if (open_ && line == lastLine_) return;
  if (!force && open_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
    pending_ = line;
    return;
  }
  lastDraw_ = now;
  lastLine_ = line;
  // "\r" and clearing to the end of the line keep a shrinking line clean.
  writeAll(fd_, "\r" + line + "\033[K");
  open_ = true;
}

void JobDisplay::waiting(int rank, const std::vector<std::string>& writers) {
  if (!bars_) return;
  if (!stepName_.empty()) endLine();
  draw(waitingLine(rank, writers, width()), false);
}

void JobDisplay::status(const std::string& text) {
  if (!bars_) return;
  if (!stepName_.empty()) endLine();
  std::string line = text;
  fit(line, width());
  draw(line, false);
}

void JobDisplay::step(const std::string& name, int percent, const std::string& detail) {
  if (!bars_) return;
  bool fresh = name != stepName_;
  if (fresh) {
    endLine();
    stepName_ = name;
  }
  draw(barLine(name, percent, detail, width()), fresh || percent >= 100);
}

void JobDisplay::note(const std::string& text) {
  flush();
  if (notes_) print("TRVclient: " + text);
}

void JobDisplay::print(const std::string& text) {
  std::string keep = open_ ? lastLine_ : std::string();
  if (open_) writeAll(fd_, "\r\033[K");
  writeAll(fd_, text + "\n");
  // The refreshing line comes back below the message.
  if (open_) writeAll(fd_, keep + "\033[K");
}

void JobDisplay::ask(const std::string& text) {
  endLine();
  writeAll(fd_, text);
}

void JobDisplay::flush() {
  if (pending_.empty()) return;
  std::string line = std::move(pending_);
  draw(line, true);
}

void JobDisplay::endLine() {
  flush();
  if (open_) writeAll(fd_, "\n");
  open_ = false;
  stepName_.clear();
  lastLine_.clear();
}
