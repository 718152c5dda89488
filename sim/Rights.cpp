// Rights: back to the real user and group.
#include "sim/Rights.h"

#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Rights {

void dropSetUserId() {
  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  if (::geteuid() == uid && ::getegid() == gid) return;
  if (::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0 || ::geteuid() != uid ||
      ::getegid() != gid) {
    std::fprintf(stderr, "cannot give up set-user-id rights\n");
    std::exit(126);
  }
}

}  // namespace Rights
