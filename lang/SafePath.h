// SafePath: whether anybody but a trusted owner could change what a path names.
//
// A program that root runs, or that the server hands root's rights to through a
// set-user-id tool, must be one that only root can change: the file itself, every
// directory on the way to it and every link met on the way. A directory that others
// may write is acceptable only when it is sticky (like /tmp): there nobody but an
// entry's owner may rename or remove it, and the entries passed must belong to a
// trusted owner anyway.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class SafePath {
 public:
  struct Result {
    // Why the path is not safe, naming the part that breaks the rule; empty when it
    // is safe.
    std::string problem;
    // The file the path leads to, every link followed; when `missing`, the path of
    // the first missing component with the rest of the path after it.
    std::string resolved;
    // Where every link met on the way lies, then `resolved`.
    std::vector<std::string> places;
    // The path names nothing. That is safe when only trusted owners could create
    // what it names; whether a missing program is acceptable is the caller's matter.
    bool missing = false;
  };

  // Walks the absolute `path` from "/" one component at a time, as the kernel
  // resolves it (at most 40 links), and checks every directory, link and the file
  // reached: each must belong to one of `trusted`; the directories may be written by
  // their owner alone unless sticky, and the file, a regular one, by its owner alone.
  static Result examine(const std::string& path, const std::vector<uid_t>& trusted);

  // "root", or "root or alice": the owners of `trusted` by name, for messages.
  static std::string ownerNames(const std::vector<uid_t>& trusted);
};
