// JobDisplay: a job's waiting line, one progress bar per step, and its messages on a terminal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

class JobDisplay {
 public:
  // Draws on `fd`; `bars` enables the refreshing lines (a terminal that is not
  // quiet), `notes` the message lines.
  JobDisplay(int fd, bool bars, bool notes);
  JobDisplay(const JobDisplay&) = delete;
  JobDisplay& operator=(const JobDisplay&) = delete;
  // Ends a line left open.
  ~JobDisplay();

  // The refreshing line while the job waits in the queue.
  void waiting(int rank, const std::vector<std::string>& writers);
  // A refreshing line of text, such as the time a writer has waited for its disc.
  void status(const std::string& text);
  // The bar of the current step; a step other than the last drawn one starts a new line.
  void step(const std::string& name, int percent, const std::string& detail);
  // A line of its own above the refreshing line ("TRVclient: " + text).
  void note(const std::string& text);
  // A line as it is (a tool's output) above the refreshing line.
  void print(const std::string& text);
  // Ends the refreshing line, writes `text` and leaves the cursor after it.
  void ask(const std::string& text);
  // Draws the latest state that came too soon after the previous drawing.
  void flush();
  // Ends whatever line is open, in its latest state.
  void endLine();

  bool bars() const { return bars_; }

  // "rank 2 | 1 SIM CD-RW writing 45% | 2 SIM DVD free", fitted into `width`.
  static std::string waitingLine(int rank, const std::vector<std::string>& writers, int width);
  // "writing       [#####-----]  52%  120 of 230 MB  fifo 100%", fitted into `width`.
  static std::string barLine(const std::string& name, int percent, const std::string& detail, int width);

 private:
  void draw(const std::string& line, bool force);
  int width() const;

  int fd_;
  bool bars_;
  bool notes_;
  bool open_ = false;      // a refreshing line is on the screen without its line end
  std::string stepName_;  // the step whose bar is on the open line
  std::string lastLine_;
  std::string pending_;  // the latest line not yet drawn, empty when none
  std::chrono::steady_clock::time_point lastDraw_;
};
