// RunAs: runs a piece of a test in a forked child under another account, as the
// server's own account would run it in an installation.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "lang/Exception.h"

// The uid and gid of an account, or false when the machine has none of that name.
inline bool accountIds(const char* name, uid_t* uid, gid_t* gid) {
  const struct passwd* pw = ::getpwnam(name);
  if (pw == nullptr) return false;
  *uid = pw->pw_uid;
  *gid = pw->pw_gid;
  return true;
}

// Runs `body` in a child with all user and group ids set to `uid` and `gid` and no
// supplementary groups. Returns "" when it returned, the message of an Exception it
// threw, or a text saying why the child could not run it.
inline std::string runAs(uid_t uid, gid_t gid, const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string message;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      message = "cannot switch to the account";
    } else {
      try {
        body();
      } catch (Exception* e) {
        std::unique_ptr<Exception> owned(e);
        message = owned->text();
        if (message.empty()) message = "(an exception without text)";
      }
    }
    ssize_t ignored = ::write(fds[1], message.data(), message.size());
    (void)ignored;
    _exit(0);
  }
  ::close(fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child died";
  return message;
}
