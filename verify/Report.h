// Report: the lines a verify run prints for the server, and the cancel request it
// watches for while it reads.
//
//   <MB checked> MB, <MB to check>     progress, at least every 10 MB
//   error: <what>: <difference>        one line per difference
//   verified <n> MB: no differences    the summary, last
//   verified <n> MB: <k> differences
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class Report {
 public:
  explicit Report(FILE* out);

  // The bytes to check; prints the first progress line.
  void setTotal(int64_t bytes);
  // Counts `bytes` more as checked and prints a progress line whenever another
  // 10 MB are done. Throws an Exception when a cancel request has come.
  void checked(int64_t bytes);
  // Throws an Exception when a cancel request has come.
  void poll();
  // One difference of `what` (a path or a drive): "error: <what>: <text>".
  void difference(const std::string& what, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The summary line.
  void summary();
  // The line that ends a cancelled run.
  void cancelledLine();

  int differences() const { return differences_; }
  bool cancelled() const { return cancelled_; }

  // The server asks a tool it may not signal to stop by creating this file; one
  // that belongs to another user is no request.
  static std::string cancelFile();

  // `text` with every control character replaced, so that a file name never
  // breaks the one-line-per-message form the server reads.
  static std::string printable(const std::string& text);

 private:
  void progress();

  FILE* out_;
  int64_t total_ = 0;
  int64_t checked_ = 0;
  int64_t nextProgress_ = 0;
  int differences_ = 0;
  bool cancelled_ = false;
  std::string cancelFile_;
};
