// Log: the one line format, repetition folding, memory with head, cut and tail, traces.
#include "Log.h"

#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <memory>

#include "Exception.h"
#include "ThreadId.h"

namespace {

// Turns messages into single lines for the log file or standard output and keeps a copy of some in
// memory. A message passes through write, which filters and cleans it, and then writeBody, which
// folds repeats and adds time and thread under lock_; trace writes to the file directly. Until
// start has set file_, writeBody drops what it gets. writeFromSignal cannot take the lock, so it
// relies on signalFd_ and utcOffset_, atomics the other methods keep up to date.
bool isControl(char c) { return (static_cast<unsigned char>(c) < 32 && c != '\n') || c == 127; }

}  // namespace

std::atomic<long> Log::utcOffset_{0};

Log& Log::instance() {
  // Never destroyed: detached connection threads may still log while exit handlers run.
  static Log* const log = new Log();
  return *log;
}

Log::Log() = default;

Log::~Log() {
  std::lock_guard<std::mutex> guard(lock_);
  file_ = nullptr;
  ownFile_.reset();
}

void Log::setDebug(const std::string& categories) {
  std::lock_guard<std::mutex> guard(lock_);
  debug_ = categories;
  // Lets tracing answer without the lock while no category is set.
  hasDebug_.store(!debug_.empty(), std::memory_order_relaxed);
}

void Log::setLogDir(const std::string& dir) {
  std::lock_guard<std::mutex> guard(lock_);
  logDir_ = dir;
}

// Reads logDir_ without locking, so the caller must hold lock_; it must not lock here, as the
// mutex is not recursive.
std::string Log::logFilePath() const {
  if (logDir_.empty()) throw new Exception("logDir does not exist");
  String path(logDir_.c_str());
  path.append("/log");
  // "dir//log" and "dir/log/" alike name the same file.
  std::string text = path.str();
  std::string cleaned;
  for (char c : text)
    if (!(c == '/' && !cleaned.empty() && cleaned.back() == '/')) cleaned.push_back(c);
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned;
}

std::string Log::filePath() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr || fileIsStdout_) return {};
  return logFilePath();
}

void Log::start(bool toStdout) {
  std::lock_guard<std::mutex> guard(lock_);
  linePrefix("");  // learns the local time's offset
  if (toStdout) {
    ownFile_.reset();
    file_ = stdout;
    fileIsStdout_ = true;
    signalFd_.store(fileno(file_));
    return;
  }
  std::string path = logFilePath();
  // Mode "a" keeps the earlier log, and "e" keeps the descriptor from programs this process
  // executes.
  ownFile_.reset(std::fopen(path.c_str(), "ae"));
  file_ = ownFile_.get();
  fileIsStdout_ = false;
  signalFd_.store(file_ != nullptr ? fileno(file_) : -1);
}

void Log::reopen() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr || fileIsStdout_) return;
  std::string path = logFilePath();
  // Withdrawn before the file is closed, so that a signal arriving in between finds -1 and not a
  // closed descriptor.
  signalFd_.store(-1);
  file_ = nullptr;
  ownFile_.reset();
  ownFile_.reset(std::fopen(path.c_str(), "ae"));
  file_ = ownFile_.get();
  signalFd_.store(file_ != nullptr ? fileno(file_) : -1);
}

// The format must take three ints for the time and one for the thread: at 09:05:07 in thread 42,
// "%02d%02d%02d T%05d L" gives "090507 T00042 L". Each call also refreshes utcOffset_.
std::string Log::linePrefix(const char* format) {
  time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  utcOffset_.store(local.tm_gmtoff, std::memory_order_relaxed);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, format, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(currentThreadId()));
  return prefix;
}

void Log::write(int32_t level, String* text) {
  TmpString owned(text);
  // With the support form on, a level 5 message passes even at logLevel 1; writeBody then puts it
  // in memory but not in the file.
  bool memoryWanted = supportForm_.load(std::memory_order_relaxed) && level <= kDetail;
  if (!memoryWanted && level > logLevel_.load(std::memory_order_relaxed)) return;
  // writeBody sets this while it holds lock_. A message logged by the same thread from inside it
  // is dropped here, since waiting for the lock would never end.
  if (writerThread_.load(std::memory_order_relaxed) == currentThreadId()) return;

  std::string body;
  if (text != nullptr) {
    std::string_view raw = text->view();
    body.reserve(raw.size() + 1);
    // Texts from clients end up here: no control character of theirs may start a
    // line of its own or act on a terminal that shows the log.
    for (char c : raw) {
      if (c == '\n')
        body.append("<br>");
      else
        body.push_back(isControl(c) ? '_' : c);
    }
  }
  body.push_back('\n');
  owned.reset();
  writeBody(level, std::move(body));
}

void Log::write(int32_t level, const char* text) {
  write(level, String::tmp.append(text));
}

void Log::writeBody(int32_t level, std::string body) {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr) return;
  writerThread_.store(currentThreadId(), std::memory_order_relaxed);
  // The comparison leaves out time, thread and level. An entry logged three times in a row is
  // written once, and the next different entry first prints "repeated 2 times".
  if (body == lastEntry_) {
    ++repeatCount_;
  } else {
    // Repetitions of an entry that only went to memory are not the file's news: a
    // count there would seem to repeat the file's own last line.
    if (repeatCount_ >= 1 && lastEntryInFile_) std::fprintf(file_, "repeated %d times\n", repeatCount_);
    repeatCount_ = 0;
    std::string line = linePrefix("%02d%02d%02d T%05d L");
    line += std::to_string(level);
    line += ' ';
    line += body;
    lastEntryInFile_ = level <= logLevel_.load(std::memory_order_relaxed);
    if (lastEntryInFile_) std::fwrite(line.data(), 1, line.size(), file_);
    if (supportForm_.load(std::memory_order_relaxed)) appendToMemory(line, body);
  }
  lastEntry_ = std::move(body);
  writerThread_.store(-1, std::memory_order_relaxed);
  std::fflush(file_);
}

void Log::appendToMemory(const std::string& line, const std::string& body) {
  memory_.append(line);
  ++lineCount_;
  if (lineCount_ <= 200) {
    headEnd_ = cutStart_ = memory_.length();
    // Ends the head early: the next line counts as 201 and no longer moves headEnd_.
    if (body.starts_with("waiting for request...")) lineCount_ = 200;
  }
  if (lineCount_ == 600) cutEnd_ = memory_.length();
  if (lineCount_ == 1000) {
    memory_.deleteRange(cutStart_, cutEnd_);
    memory_.insert(cutStart_, "<-- cut -->\n");
    // The next cut runs from cutStart_ to here, so it takes the old marker along and there is
    // never a row of them.
    cutEnd_ = memory_.length();
    lineCount_ = 600;
  }
}

namespace {

// At most 1023 characters of a printf-style message.
std::string formatted(const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  return text;
}

}  // namespace

void Log::vwrite(int32_t level, const char* format, va_list args) {
  write(level, formatted(format, args).c_str());
}

void Log::writef(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite(level, format, args);
  va_end(args);
}

void Log::writeLevel3(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite(kRequest, format, args);
  va_end(args);
}

void Log::writeLevel4(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vwrite(kVerbose, format, args);
  va_end(args);
}

void Log::error(String* text) {
  write(kError, text);
  std::lock_guard<std::mutex> guard(lock_);
  memory_.append("--> error\n");
  // Moves the start of later cuts past the error, while headEnd_ stays, so takeMemoryLog still
  // removes this part.
  cutStart_ = cutEnd_ = memory_.length();
  // Counting restarts just after the head, so 400 further lines fix the next cutEnd_.
  if (lineCount_ > 200) lineCount_ = 200;
}

void Log::writeFromSignal(const char* text) noexcept {
  int fd = signalFd_.load();
  if (fd < 0) return;
  char line[512];
  size_t n = 0;
  auto put = [&](char c) {
    // Stops one byte short of the buffer, which leaves room for the final newline however long the
    // text is.
    if (n < sizeof line - 1) line[n++] = c;
  };
  // Digits come out lowest first, so they are collected reversed and padded with zeros: 7 with two
  // digits gives "07".
  auto number = [&](int64_t value, int digits) {
    char reversed[24];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0 && count < 20);
    for (int i = count; i < digits; i++) put('0');
    while (count > 0) put(reversed[--count]);
  };
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Local time of day without localtime_r, which a signal handler may not call. At 23:30 UTC with
  // an offset of 3600, 84600 + 3600 = 88200 leaves 1800, which is 00:30.
  int64_t seconds = (static_cast<int64_t>(now.tv_sec) + utcOffset_.load(std::memory_order_relaxed)) % 86400;
  // The remainder of a negative sum is negative in C++; -3600 becomes 82800, or 23:00.
  if (seconds < 0) seconds += 86400;
  number(seconds / 3600, 2);
  number(seconds / 60 % 60, 2);
  number(seconds % 60, 2);
  put(' ');
  put('T');
  number(currentThreadId(), 5);
  put(' ');
  put('L');
  put('1');
  put(' ');
  for (const char* p = text; *p != '\0'; p++) put(isControl(*p) || *p == '\n' ? '_' : *p);
  line[n++] = '\n';
  ssize_t ignored = ::write(fd, line, n);
  (void)ignored;
}

bool Log::tracing(const char* category) const {
  if (logLevel_.load(std::memory_order_relaxed) >= kTraceAll) return true;
  if (!hasDebug_.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // A plain substring search: a category also matches inside a longer name in debug_.
  return debug_.find(category) != std::string::npos;
}

void Log::trace(const char* category, const char* format, ...) {
  // Tested before formatting, so a trace that is switched off costs little.
  if (!tracing(category)) return;
  va_list args;
  va_start(args, format);
  std::string text = formatted(format, args);
  va_end(args);
  std::string line = linePrefix("%02d%02d%02d T%05d L*");
  line += ' ';
  for (char c : text) line.push_back(isControl(c) || c == '\n' ? '_' : c);
  line += '\n';
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void Log::traceText(const char* category, String* text) {
  TmpString owned(text);
  if (!tracing(category)) return;
  // Using the current logLevel as the message's level lets it pass the filter in write. Unlike
  // trace, this path folds repeats and may reach memory.
  write(logLevel_.load(std::memory_order_relaxed),
        String::tmp.append(category)->append(" ")->append(owned.get()));
}

String* Log::takeMemoryLog() {
  std::lock_guard<std::mutex> guard(lock_);
  auto* whole = new String(memory_);
  memory_.deleteRange(headEnd_, memory_.length());
  // Positions past the new end would cut text written later by mistake.
  if (cutStart_ > memory_.length()) cutStart_ = memory_.length();
  if (cutEnd_ > memory_.length()) cutEnd_ = memory_.length();
  return whole;
}
