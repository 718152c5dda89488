// fileContents: a whole file read into a string, for comparing what a program wrote.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The bytes of `path`, or "" when it cannot be read: a missing file then fails the
// comparison that follows instead of stopping the test program.
inline std::string fileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
