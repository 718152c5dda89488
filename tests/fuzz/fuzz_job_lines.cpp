// Fuzz harness of the client's reading of a job's reply lines: any lines a server
// sends must leave the job's state within its bounds and its display lines short.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/JobDisplay.h"
#include "client/JobMonitor.h"
#include "client/ReplyLine.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  // The first byte picks the kind of job, the rest are lines.
  JobMonitor monitor(static_cast<JobMonitor::Kind>(static_cast<uint8_t>(input[0]) % 3));
  input.remove_prefix(1);
  while (!input.empty()) {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    JobMonitor::Event event = monitor.take(ReplyLine::parse(line));
    require(monitor.percent() >= 0 && monitor.percent() <= 100);
    require(monitor.fifo() >= -1 && monitor.fifo() <= 100);
    if (event == JobMonitor::Event::kQuestion) require(!monitor.question().answer.empty());
    std::string bar = JobDisplay::barLine(JobMonitor::phaseName(monitor.phase()), monitor.percent(),
                                          std::to_string(monitor.mbDone()), 60);
    require(bar.size() <= 60);
    require(JobDisplay::waitingLine(monitor.rank(), monitor.writers(), 60).size() <= 60);
  }
  return 0;
}
