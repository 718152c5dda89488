// setScheduler: gives a process of the caller's own the real-time round-robin class.
//
// The server raises its own children itself (its account has a real-time limit of
// 97, set by the installation), so this tool is installed without rights of its
// own and serves administrators who choose to run it otherwise. Because it may still
// be run with rights, it refuses every process whose user ids are not all the
// caller's, every class but "RR", every priority outside the system's range, and
// never acts on a number whose process has gone.
//
//   setScheduler <pid> RR <priority>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int refuse(const char* format, const char* what) {
  char text[512];
  std::snprintf(text, sizeof text, format, what);
  std::fprintf(stderr, "setScheduler: %s\n", text);
  return 1;
}

bool parseNumber(const char* text, long max, long* value) {
  size_t len = std::strlen(text);
  if (len == 0 || len > 9) return false;
  long v = 0;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// The four user ids (real, effective, saved, file system) from the "Uid:" line of
// /proc/<pid>/status.
bool uidsOf(long pid, uid_t uids[4]) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* p = std::strstr(buf, "\nUid:");
  if (p == nullptr) return false;
  p += 5;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(p, &end, 10);
    if (errno != 0 || end == p) return false;
    uids[i] = static_cast<uid_t>(value);
    p = end;
  }
  return true;
}

// True while the process the descriptor refers to has not been reaped: until then
// its number cannot go to another process. A process the caller may not signal is
// there all the same.
bool stillThere(int pidfd) { return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: setScheduler <pid> RR <priority>\n");
    return 2;
  }
  long pid = 0;
  if (!parseNumber(argv[1], 0x3FFFFFFF, &pid) || pid < 1) return refuse("invalid process id \"%s\"", argv[1]);
  if (std::strcmp(argv[2], "RR") != 0) return refuse("only the class RR is offered, not \"%s\"", argv[2]);
  long priority = 0;
  if (!parseNumber(argv[3], 1000, &priority) || priority < sched_get_priority_min(SCHED_RR) ||
      priority > sched_get_priority_max(SCHED_RR))
    return refuse("invalid priority \"%s\"", argv[3]);

  // The descriptor pins the process before anything is looked at: whatever is
  // read about the number while the process is still there belongs to it.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) return refuse("no process %s", argv[1]);
  uid_t uids[4];
  bool read = uidsOf(pid, uids);
  if (!stillThere(pidfd)) {
    close(pidfd);
    return refuse("no process %s", argv[1]);
  }
  if (!read) {
    close(pidfd);
    return refuse("cannot read the owner of process %s", argv[1]);
  }
  // All four ids: a set-user-id program the caller started runs with another
  // effective or saved id and is not the caller's to raise.
  uid_t caller = getuid();
  for (uid_t uid : uids) {
    if (uid != caller) {
      close(pidfd);
      return refuse("process %s does not belong to the caller", argv[1]);
    }
  }
  sched_param param;
  std::memset(&param, 0, sizeof param);
  param.sched_priority = static_cast<int>(priority);
  if (sched_setscheduler(static_cast<pid_t>(pid), SCHED_RR, &param) != 0) {
    int err = errno;
    close(pidfd);
    return refuse("cannot set the scheduler (%s)", std::strerror(err));
  }
  // Still there afterwards means the number was its own during the change. Gone
  // means it ended in between: nothing is undone, because the number may belong to
  // somebody else by now.
  bool there = stillThere(pidfd);
  close(pidfd);
  if (!there) return refuse("process %s ended meanwhile", argv[1]);
  return 0;
}
