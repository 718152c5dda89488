// JobTimes: the waits and limits of the burn jobs, which an installation's tests shorten.
#pragma once

#include <cstdint>
#include <string>

// The values are fixed for the life of the process. The environment variable
// TRVjobTimes of the server's own start may shorten them, e.g.
// "reservationSeconds=3,mediumPoll=1,silence=5,fixatingTicks=10", so that a test
// suite need not wait minutes; a client has no way to change them.
struct JobTimes {
  // The reservation's deadline in seconds; below 0 the configured waitForCD minutes.
  int32_t reservationSeconds = -1;
  // Seconds between two looks for a disc while a writer is reserved.
  int32_t mediumPoll = 5;
  // A probe, TOC, ATIP or msinfo run, or mkisofs, silent this long is a hang.
  int32_t silence = 120;
  // Silent seconds counted while fixating before the write counts as hung.
  int32_t fixatingTicks = 600;
  // A write silent this long (outside fixating) is a hang.
  int32_t writeSilence = 3600;
  // growisofs and dvd+rw-format silent this long while writing data (or formatting),
  // and while writing the lead-out, are hung.
  int32_t dvdSilence = 120;
  int32_t leadOutSilence = 300;
  // A copy or verify run silent this long is hung: it holds two drives.
  int32_t copySilence = 600;

  // The process-wide values, read from TRVjobTimes on first use.
  static const JobTimes& get();
  // Applies "name=value,..." to `times`; unknown names and bad numbers are ignored.
  static void parse(const std::string& text, JobTimes* times);
};
