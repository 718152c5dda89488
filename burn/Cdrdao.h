// Cdrdao: one cdrdao copy run whose output lines are parsed into copy progress as
// they are read.
//
//     Cdrdao cd(&medium);   // the configured cdrdao
//     cd.addArg("copy"); ...
//     cd.start(nullptr, false);
//     while (const char* line = cd.readLine(0)) { if (cd.progressLine()) ... }
//
// readLine parses each line through parseLine, which needs no child. The medium record
// is the caller's and must outlive this object. Used by one thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "burn/MediumInfo.h"
#include "proc/Process.h"

class Cdrdao : public Process {
 public:
  // cdrdao's tool path from the configuration.
  explicit Cdrdao(MediumInfo* medium);
  Cdrdao(const char* program, MediumInfo* medium);

  // The arguments of an on-the-fly copy from the reader's drive to the writer's.
  static std::vector<std::string> copyArguments(const std::string& configuredArgs, bool simulate, int32_t speed,
                                                const std::string& sourceDev, const std::string& dev);

  const char* readLine(int32_t timeoutSeconds) override;
  void parseLine(const char* line);

  // The line just parsed was a progress line.
  bool progressLine() const { return progress_; }
  int32_t buffer() const { return buffer_; }
  int64_t mbWritten() const { return mbWritten_; }
  int64_t mbTotal() const { return mbTotal_; }
  // The last "ERROR:" line cdrdao printed, or null: the text a failed copy ends with.
  const char* lastError() const { return lastError_.empty() ? nullptr : lastError_.c_str(); }

 private:
  MediumInfo* medium_;
  bool progress_ = false;
  int32_t buffer_ = 100;
  int64_t mbWritten_ = 0;
  int64_t mbTotal_ = 0;
  std::string lastError_;
};
