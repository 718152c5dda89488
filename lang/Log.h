// Log: the one process-wide log, with repetition folding, an in-memory copy for
// the support page, and category traces.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "CFile.h"
#include "String.h"
#include "StringBuffer.h"

class Log {
 public:
  // The levels of messages, the most important first. A message is written when its
  // level is at most the configured logLevel; the configuration's logRequests,
  // logVerbose and logSubProcess raise logLevel to kRequest, kVerbose and kDetail.
  static constexpr int32_t kError = 1;    // errors, signals and start-up facts
  static constexpr int32_t kState = 2;    // connections, the configuration's reading, a job's course
  static constexpr int32_t kRequest = 3;  // each command and what it did
  static constexpr int32_t kVerbose = 4;  // the steps of the work
  static constexpr int32_t kDetail = 5;   // tools' lines and inner steps; the support page keeps up to here
  static constexpr int32_t kHttp = 6;     // HTTP detail
  // From this logLevel on every trace category is written.
  static constexpr int32_t kTraceAll = 9;
  // From this logLevel on each tool run writes a trace file of its own.
  static constexpr int32_t kToolTraceFiles = 10;

  // The process-wide log. Built on first use and never destroyed, so that detached
  // connection threads may still write while the exit handlers run.
  static Log& instance();

  Log();
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // The settings the configuration refreshes at each reload; read at every write.
  void setLevel(int32_t logLevel) { logLevel_.store(logLevel, std::memory_order_relaxed); }
  void setSupportForm(bool on) { supportForm_.store(on, std::memory_order_relaxed); }
  void setDebug(const std::string& categories);
  // The directory that holds the file "log"; empty means not configured.
  void setLogDir(const std::string& dir);
  int32_t level() const { return logLevel_.load(std::memory_order_relaxed); }

  // Gives the log its output: standard output, or "log" in the log directory opened
  // for appending. Throws "logDir does not exist" when no directory is configured.
  void start(bool toStdout);
  // Closes and reopens the log file under its path (after SIGHUP).
  void reopen();

  // Both take ownership of `text` (normally a String::tmp chain) in every case.
  void write(int32_t level, String* text);
  void write(int32_t level, const char* text);
  void writeLevel3(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeLevel4(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writef(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A level-1 write after which nothing up to here is ever cut from memory.
  void error(String* text);
  // For a signal handler that ends the process, where nothing may lock or allocate:
  // a level-1 line straight to the log's file, without folding or memory.
  void writeFromSignal(const char* text) noexcept;

  void trace(const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void traceText(const char* category, String* text);
  // True when trace lines of `category` would be written.
  bool tracing(const char* category) const;

  // The whole in-memory log (caller owns it); afterwards only the head remains.
  String* takeMemoryLog();

  // The path of the current log file, empty for standard output or none.
  std::string filePath() const;

 private:
  void vwrite(int32_t level, const char* format, va_list args);
  void writeBody(int32_t level, std::string body);
  void appendToMemory(const std::string& line, const std::string& body);
  std::string logFilePath() const;
  static std::string linePrefix(const char* format);

  // Filters read without the lock.
  std::atomic<int32_t> logLevel_{1};
  std::atomic<bool> supportForm_{true};
  std::atomic<int64_t> writerThread_{-1};
  // The file's descriptor and the local time's offset, for writeFromSignal.
  std::atomic<int> signalFd_{-1};
  static std::atomic<long> utcOffset_;

  mutable std::mutex lock_;  // guards everything below, and the file
  int32_t repeatCount_ = 0;
  std::string lastEntry_;
  bool lastEntryInFile_ = false;
  CFile ownFile_;         // the log file; none while the log writes to standard output
  FILE* file_ = nullptr;  // what is written to: ownFile_, standard output, or none
  bool fileIsStdout_ = false;
  StringBuffer memory_{8192, 8192};
  int32_t headEnd_ = 0;
  int32_t cutStart_ = 0;
  int32_t cutEnd_ = 0;
  int32_t lineCount_ = 0;
  std::string debug_;
  std::string logDir_;
  std::atomic<bool> hasDebug_{false};
};

// Short form for the process-wide log.
inline Log& theLog() { return Log::instance(); }
