// Shutdown: the registry of running children, the running jobs and the stop sequence.
#include "proc/Shutdown.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <map>
#include <string>

#include "lang/Log.h"
#include "proc/Process.h"

namespace {

struct State {
  std::mutex lock;  // guards children, jobs and the change of stopping
  std::condition_variable jobEnded;
  std::map<pid_t, bool> children;  // forked, not yet ended and collected; true when needed to stop
  std::map<pid_t, std::string> cancelFiles;  // made by the stop, removed at the child's end
  int32_t jobs = 0;
  std::atomic<bool> stopping{false};
};

State& state() {
  static State* s = new State;
  return *s;
}

// `s.lock` must be held.
void askToStop(State& s, pid_t pid) {
  if (Process::signalGroup(pid, SIGTERM) == 0 || errno != EPERM) return;
  std::string path = Process::makeCancelFile(pid);
  if (!path.empty()) s.cancelFiles[pid] = path;
}

// True when `pid` has ended (a zombie, or collected by its owner meanwhile).
bool hasEnded(pid_t pid) {
  siginfo_t info = {};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

bool allEnded(const std::map<pid_t, bool>& children) {
  for (const auto& child : children) {
    if (!hasEnded(child.first)) return false;
  }
  return true;
}

// Waits until `done` holds, looking every 50 ms (a child's end notifies nobody), at
// most until `deadline`; true when it held.
template <typename Done>
bool waitUntil(std::chrono::steady_clock::time_point deadline, Done done) {
  State& s = state();
  std::unique_lock<std::mutex> guard(s.lock);
  for (;;) {
    if (done(s)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    s.jobEnded.wait_for(guard, std::chrono::milliseconds(50));
  }
}

}  // namespace

bool Shutdown::stopping() { return state().stopping.load(); }

const char* Shutdown::failureText(const char* text) { return stopping() ? kText : text; }

void Shutdown::stop(std::chrono::milliseconds grace) {
  State& s = state();
  auto deadline = std::chrono::steady_clock::now() + grace;
  size_t running;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.stopping = true;
    running = s.children.size();
    // Under the lock: a child in the set has not been collected, so its pid is
    // still its own. A child a job needs to record its end (the failure mail) is
    // left to finish until the deadline.
    for (const auto& [pid, needed] : s.children) {
      if (!needed) askToStop(s, pid);
    }
  }
  theLog().writef(Log::kState, "stop: %zu tools asked to end", running);
  bool ended = waitUntil(deadline, [](State& st) { return st.jobs == 0 && allEnded(st.children); });
  if (ended) return;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    theLog().writef(Log::kError, "stop: %d jobs and %zu tools still running, killing the tools", s.jobs,
                    s.children.size());
    for (const auto& child : s.children) Process::signalGroup(child.first, SIGKILL);
  }
  // The jobs whose tools were killed record that and answer their clients.
  waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(2),
            [](State& st) { return st.jobs == 0 && allEnded(st.children); });
}

Shutdown::Job::Job() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  ++s.jobs;
}

Shutdown::Job::~Job() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  --s.jobs;
  s.jobEnded.notify_all();
}

bool Shutdown::mayStart(bool neededToStop) { return neededToStop || !stopping(); }

void Shutdown::childStarted(pid_t pid, bool neededToStop) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.children[pid] = neededToStop;
  if (s.stopping && !neededToStop) askToStop(s, pid);
}

void Shutdown::childEnded(pid_t pid) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.children.erase(pid);
  // The pid may be given to another child now, which must not find the request.
  auto file = s.cancelFiles.find(pid);
  if (file != s.cancelFiles.end()) {
    ::unlink(file->second.c_str());
    s.cancelFiles.erase(file);
  }
}
