// setScheduler: gives a process of the caller's own the real-time round-robin class.
//
// Installed set-user-id root so that the server, running as its own user, can keep
// mkisofs feeding the writer without buffer underruns. It refuses every process
// whose real user id is not the caller's, every class but "RR" and every priority
// outside the system's range.
//
//   setScheduler <pid> RR <priority>
#include <fcntl.h>
#include <sched.h>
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

// The real user id from the "Uid:" line of /proc/<pid>/status, read through the
// process's /proc directory so that the answer belongs to the process held open.
bool realUidOf(int procDir, uid_t* uid) {
  int fd = openat(procDir, "status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* line = std::strstr(buf, "\nUid:");
  if (line == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(line + 5, &end, 10);
  if (errno != 0 || end == line + 5) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

bool stillAlive(int procDir) {
  int fd = openat(procDir, "status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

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

  // Holding the process's /proc directory open pins the process we examine: once
  // it has ended, reads through the directory fail even if its number is reused.
  std::string procPath = "/proc/" + std::to_string(pid);
  int procDir = open(procPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (procDir < 0) return refuse("no process %s", argv[1]);
  uid_t owner;
  if (!realUidOf(procDir, &owner)) {
    close(procDir);
    return refuse("cannot read the owner of process %s", argv[1]);
  }
  if (owner != getuid()) {
    close(procDir);
    return refuse("process %s does not belong to the caller", argv[1]);
  }
  sched_param param;
  std::memset(&param, 0, sizeof param);
  param.sched_priority = static_cast<int>(priority);
  if (sched_setscheduler(static_cast<pid_t>(pid), SCHED_RR, &param) != 0) {
    int err = errno;
    close(procDir);
    return refuse("cannot set the scheduler (%s)", std::strerror(err));
  }
  // The process may have ended between the check and the change and its number gone
  // to a stranger; undo the change then rather than leave a stranger real-time.
  if (!stillAlive(procDir)) {
    param.sched_priority = 0;
    sched_setscheduler(static_cast<pid_t>(pid), SCHED_OTHER, &param);
    close(procDir);
    return refuse("process %s ended meanwhile", argv[1]);
  }
  close(procDir);
  return 0;
}
