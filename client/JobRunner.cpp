// JobRunner: one burn, copy or blank job from its command line to the server's final reply.
#include "client/JobRunner.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "client/ConnectionLost.h"
#include "client/Interrupted.h"
#include "client/NameCodec.h"
#include "client/ProgressMeter.h"
#include "client/WriterConnection.h"

namespace {

// A refused disc answered by a flag comes back only when the answer did not take;
// after this many the client stops answering and cancels.
constexpr int kMaxAutomaticAnswers = 3;
// Milliseconds pollLine() is asked to wait. Each time it comes back empty, run() refreshes the
// waiting clock and checks for silence.
constexpr int kPollMs = 200;

// read() hands over the line end with the answer. An answer of blanks only becomes empty, which
// onAnswer() does not take as consent.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

// The settings are copied, while the connection is only referred to.
JobRunner::JobRunner(WriterConnection& connection, const Settings& settings)
    : connection_(connection),
      settings_(settings),
      monitor_(settings.kind),
      display_(STDERR_FILENO, settings.bars, settings.notes) {}

// Each round looks at signals first, then waits for one line or for input from the user. The loop
// has no exit of its own: it ends by returning finish() on the final reply, or by an exception.
JobRunner::Result JobRunner::run(const std::string& jobLine) {
  using Clock = std::chrono::steady_clock;
  // The count runs for the whole process, so only signals after this point belong to the job: with
  // 1 before it, a count of 2 is the first Ctrl-C.
  int signalsBefore = Interrupted::count();
  connection_.sendLine(jobLine);
  Clock::time_point lastWord = Clock::now();
  for (;;) {
    int signals = Interrupted::count() - signalsBefore;
    // Tested before the single signal, so two that arrive within one round leave at once, without
    // sending "cancel".
    if (signals >= 2) {
      display_.endLine();
      throw new Interrupted();
    }
    if (signals == 1 && !userCancelled_) {
      userCancelled_ = true;
      // Remembered for summary(): a cancel during verification means the disc may not be called
      // verified, even if the job ends well.
      cancelPhase_ = monitor_.phase();
      if (asking_) display_.endLine();
      asking_ = false;
      // The client may already have cancelled over a refused disc; "cancel" is then not sent a
      // second time. The loop goes on, as the server's final reply is still to come.
      if (!cancelSent_) cancel();
      display_.note("cancelling; the server ends the job (Ctrl-C again leaves at once)");
    }

    ReplyLine line;
    // Standard input is watched only while a question is open, so stray typing is not taken as an
    // answer. After end of input it is left out, since it would stay readable and keep the loop
    // spinning.
    WriterConnection::Poll got = connection_.pollLine(line, kPollMs, asking_ && stdinOpen_ ? STDIN_FILENO : -1);
    if (got == WriterConnection::Poll::kInput) {
      onAnswer();
      continue;
    }
    if (got == WriterConnection::Poll::kNone) {
      // The clock is drawn only while a disc is really awaited; during a question it would
      // overwrite the prompt.
      if (monitor_.phase() == JobMonitor::Phase::kReserved && !asking_ && !cancelSent_) {
        auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - reservedAt_).count();
        display_.status("waiting for the disc  " + ProgressMeter::formatDuration(static_cast<uint64_t>(waited)));
      }
      display_.flush();
      auto silent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lastWord).count();
      // Only lines from the server reset `lastWord`, not the user's typing. Whole seconds are
      // compared, so a limit of 60 strikes once 61 full seconds have passed.
      if (settings_.silenceSeconds > 0 && silent > settings_.silenceSeconds) {
        display_.endLine();
        throw new ConnectionLost("no word from " + connection_.peer() + " for " +
                                 std::to_string(settings_.silenceSeconds) + " seconds during the job");
      }
      continue;
    }
    lastWord = Clock::now();
    if (settings_.verbose || (settings_.showTools && line.kind == ReplyLine::Kind::kOther)) {
      display_.print(NameCodec::printable(line.word + " " + line.text));
    }
    // The final line goes to finish() and not to the monitor, whose state is then that of the line
    // before.
    if (line.isFinal()) return finish(line);
    onEvent(monitor_.take(line), line);
  }
}

void JobRunner::cancel() {
  connection_.sendLine("cancel");
  // Besides preventing a second "cancel", this stops the waiting clock and makes onQuestion()
  // ignore further refusals.
  cancelSent_ = true;
}

void JobRunner::drawStep() {
  if (!JobMonitor::hasBar(monitor_.phase())) return;
  std::string detail;
  // The monitor keeps its MB and fifo figures after writing ends, so they are shown in that phase
  // only. A full detail reads "12 of 300 MB  fifo 98%"; a fifo of -1 is left out.
  if (monitor_.phase() == JobMonitor::Phase::kWriting && monitor_.mbTotal() > 0) {
    detail = std::to_string(monitor_.mbDone()) + " of " + std::to_string(monitor_.mbTotal()) + " MB";
  }
  if (monitor_.phase() == JobMonitor::Phase::kWriting && monitor_.fifo() >= 0) {
    detail += (detail.empty() ? "" : "  ") + std::string("fifo ") + std::to_string(monitor_.fifo()) + "%";
  }
  display_.step(JobMonitor::phaseName(monitor_.phase()), monitor_.percent(), detail);
}

// Words the request from the settings and from what the monitor read in the reservation message,
// so the reservation must be recorded before this is called.
std::string JobRunner::reservedPrompt() const {
  std::string writer = "the reserved writer";
  if (monitor_.writerNumber() > 0) {
    writer = "writer " + std::to_string(monitor_.writerNumber());
    if (!monitor_.writerDescription().empty()) writer += " (" + monitor_.writerDescription() + ")";
  }
  std::string medium = settings_.medium.empty() ? "CD-R" : settings_.medium;
  std::string text;
  switch (settings_.kind) {
    case JobMonitor::Kind::kSession:
      text = settings_.multi ? "insert a " + medium + " (blank, or open for another session) into " + writer
                             : "insert a blank " + medium + " into " + writer;
      break;
    case JobMonitor::Kind::kCopy:
      text = "insert a blank " + medium + " for the copy into " + writer;
      break;
    case JobMonitor::Kind::kBlank:
      text = "insert the " + (settings_.medium.empty() ? std::string("CD-RW") : settings_.medium) +
             " to blank into " + writer;
      break;
  }
  if (settings_.copies > 1) {
    // The monitor has counted this reservation already, so the first of three copies reads "copy 1
    // of 3".
    text += " (copy " + std::to_string(monitor_.reservations()) + " of " + std::to_string(settings_.copies) + ")";
  }
  return text;
}

// The event only says what changed; the values are read from the monitor, which take() has updated
// before returning it.
void JobRunner::onEvent(JobMonitor::Event event, const ReplyLine&) {
  using Event = JobMonitor::Event;
  switch (event) {
    case Event::kWaiting:
      display_.waiting(monitor_.rank(), monitor_.writers());
      break;
    case Event::kReserved:
      display_.endLine();
      display_.note(reservedPrompt());
      // Set anew at each reservation, so the waiting time shown is that for the current copy's
      // disc.
      reservedAt_ = std::chrono::steady_clock::now();
      break;
    case Event::kDetected:
      if (asking_) {
        display_.endLine();
        display_.note("a disc was taken; the question is void");
        // From here on standard input is no longer watched, so a late answer is not sent for a
        // disc already taken.
        asking_ = false;
      }
      break;
    case Event::kPhase:
    case Event::kProgress:
      drawStep();
      break;
    case Event::kQuestion:
      onQuestion(monitor_.question());
      break;
    case Event::kNotBlank:
      display_.note("the disc in the writer is not blank and was pushed out; insert a blank one");
      break;
    case Event::kMasterPrompt:
      display_.note(NameCodec::printable(monitor_.masterPrompt()));
      break;
    case Event::kToolLine:
      // cdrecord's lines carry the fifo.
      if (monitor_.phase() == JobMonitor::Phase::kWriting) drawStep();
      break;
    case Event::kNothing:
      break;
  }
}

// Tries three ways in turn: a flag given beforehand, a question on the terminal, and otherwise a
// cancel with the reason kept for finish(). Once "cancel" is sent the job is ending and refusals
// need no answer.
void JobRunner::onQuestion(const JobMonitor::Question& question) {
  if (cancelSent_) return;
  // Code 905 is absent because a key is not answered from here; acceptKeyGiven only changes the
  // wording of the refusal below.
  bool flagged = (question.code == 901 && settings_.acceptMedium) || (question.code == 902 && settings_.acceptEmpty) ||
                 (question.code == 904 && settings_.acceptWithoutKey);
  // Three answers are sent at most; the fourth such refusal goes on to the user or ends the job.
  if (flagged && autoAnswers_ < kMaxAutomaticAnswers) {
    ++autoAnswers_;
    display_.note(NameCodec::printable(question.serverText) + "; taken as " + question.flag + " says");
    connection_.sendLine(question.answer);
    return;
  }
  if (settings_.interactive) {
    // A copy, because the monitor may replace its own question while the user is still typing.
    asked_ = question;
    asking_ = true;
    display_.ask("TRVclient: " + NameCodec::printable(question.prompt) + (question.wantsKey ? " " : " [y/N] "));
    return;
  }
  // Nobody can answer: the job ends instead of waiting for a disc that does not come.
  refusal_ = "the disc was refused: " + NameCodec::printable(question.serverText);
  if (question.code == 905 && settings_.acceptKeyGiven) {
    refusal_ += " (the key given with --accept-key is not the disc's)";
  } else if (flagged) {
    refusal_ += " (still, after " + question.flag + ")";
  } else {
    refusal_ += question.wantsKey ? " (--accept-key KEY takes a disc with that key)" : " (" + question.flag + " takes it)";
  }
  // Returns at once; run() goes on reading until the final reply, where finish() finds `refusal_`
  // and reports kRefused.
  cancel();
}

void JobRunner::onAnswer() {
  char buffer[1024];
  ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
  // A signal broke off the read. The question stays open, and run() deals with the signal at the
  // top of its next round.
  if (n < 0 && errno == EINTR) return;
  // End of input or an error leaves an empty answer, which is treated below as declining the disc.
  if (n <= 0) stdinOpen_ = false;
  std::string answer = trimmed(n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string());
  asking_ = false;
  if (asked_.wantsKey) {
    if (answer.empty()) {
      display_.note("waiting for another disc (Ctrl-C cancels)");
      return;
    }
    // The server takes the key as one word of the line, unescaped.
    bool usable = answer.size() <= 32;
    // Blanks, control characters and DEL would break the command line. The unsigned type matters:
    // bytes from 0x80 up pass instead of comparing as negative.
    for (unsigned char c : answer) usable = usable && c > ' ' && c != 0x7f;
    if (!usable) {
      display_.note("a key has at most 32 characters and no blanks");
      // Shows the same prompt again. The assignment to `asked_` in there is then one to itself,
      // which leaves it unchanged.
      onQuestion(asked_);
      return;
    }
    connection_.sendLine(asked_.answer + " " + answer);
    return;
  }
  // Other input, an empty line included, counts as no, and then nothing is sent to the server.
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") {
    connection_.sendLine(asked_.answer);
  } else {
    display_.note("waiting for another disc (Ctrl-C cancels)");
  }
}

std::string JobRunner::summary() const {
  std::string text;
  uint64_t bytes = monitor_.bytesWritten();
  switch (settings_.kind) {
    case JobMonitor::Kind::kSession:
    case JobMonitor::Kind::kCopy: {
      text = settings_.kind == JobMonitor::Kind::kCopy ? "copied" : "written";
      // 0 means that no tool told a size, so none is printed. With several copies the figure is
      // that of the last disc, as each "writer reserved" clears the counts, hence "on each of".
      if (bytes > 0) text += " " + ProgressMeter::formatBytes(bytes);
      if (settings_.copies > 1) text += " on each of " + std::to_string(settings_.copies) + " discs";
      if (settings_.dummy) text += " with the laser off (a simulation: the disc is unchanged)";
      if (monitor_.discClosed()) {
        text += ", disc closed";
      } else if (settings_.multi) {
        text += ", disc left open for another session";
      }
      if (settings_.verify) {
        // finish() calls this only after a success reply, so a verification that began counts as
        // passed unless the user's cancel fell into it.
        bool verified = monitor_.verifyStarted() &&
                        !(userCancelled_ && cancelPhase_ == JobMonitor::Phase::kVerifying);
        text += verified ? ", verified" : ", not verified";
      }
      break;
    }
    case JobMonitor::Kind::kBlank:
      text = "disc blanked";
      break;
  }
  return text;
}

JobRunner::Result JobRunner::finish(const ReplyLine& final) {
  display_.endLine();
  Result result;
  std::string text = NameCodec::printable(final.text);
  if (final.kind == ReplyLine::Kind::kOk) {
    if (text.find("offline") != std::string::npos) {
      result.outcome = Outcome::kOffline;
      // Must come before reservedPrompt(): no "writer reserved" hint came, so without this call
      // the prompt would lack the writer and read "copy 0 of 3".
      monitor_.reservedOffline();
      result.messages.push_back(reservedPrompt() + "; the job goes on at the server without this client");
      return result;
    }
    result.outcome = Outcome::kDone;
    result.summary = summary();
    if (userCancelled_) result.messages.push_back("the job was done before the cancel reached it");
    return result;
  }
  // The user's cancel outranks a refusal. Without either, it matters whether a disc had been
  // taken: before that the job counts as refused, afterwards as failed.
  if (userCancelled_) {
    result.outcome = Outcome::kCancelled;
  } else if (!refusal_.empty()) {
    result.outcome = Outcome::kRefused;
    result.messages.push_back(refusal_);
  } else {
    result.outcome = monitor_.detected() ? Outcome::kFailed : Outcome::kRefused;
  }
  result.messages.push_back(text);
  return result;
}
