// Rights: giving up set-user-id rights, which no simulated drive needs.
#pragma once

namespace Rights {

// The server insists that cdrecord and cdrdao can run as root, so their stand-ins
// may be installed set-user-id root; they must not act with those rights on the
// paths they are given. Returns to the caller's own user and group; ends the
// program when that fails.
void dropSetUserId();

}  // namespace Rights
