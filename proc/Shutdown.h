// Shutdown: the daemon's stop while tools and jobs run.
//
// Every child a Process starts is known here from its fork until it is collected,
// so that a stopping daemon can end them all. Each child leads a process group of
// its own, and the group is what gets signalled: a tool's own children (growisofs
// runs mkisofs, the mail program its transport) end with it. Once the stop has
// begun no child starts but those a job needs to record its end (the failure mail),
// and a job that fails learns that it ended because the server stopped.
//
// The state is process-wide and never destroyed: detached connection threads may
// still use it while the exit handlers run.
#pragma once

#include <sys/types.h>

#include <chrono>

class Shutdown {
 public:
  // The error text of a job ended by the stop.
  static constexpr const char* kText = "server stopped";

  // True once the stop has begun.
  static bool stopping();
  // What a job that failed with `text` reports: kText once the stop has begun.
  static const char* failureText(const char* text);

  // The main thread's stop: refuses new children; asks every running child's group
  // to stop (SIGTERM, or the cancel file of a tool the server may not signal),
  // except those needed to stop; waits until every job and every child has ended,
  // at most `grace`; then kills (SIGKILL) the groups of the children still there and
  // waits a moment more for them and the jobs.
  static void stop(std::chrono::milliseconds grace);

  // A job in progress, from its command to its reply: the stop waits for it to
  // record its end. The protocol's job commands hold one.
  class Job {
   public:
    Job();
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
  };

  // ---- Process's side.
  // False once the stop has begun, unless the child is `neededToStop`.
  static bool mayStart(bool neededToStop);
  // Called right after the fork, `pid` leading its own group. A child that was not
  // needed and forked while the stop began is asked to stop at once.
  static void childStarted(pid_t pid, bool neededToStop);
  // Called once `pid` has ended and before it is collected, so that the stop never
  // signals a process id that another process may have been given since.
  static void childEnded(pid_t pid);
};
