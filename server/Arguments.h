// Arguments: the checked forms of a command's argument words, with the protocol's
// error texts for the words that do not pass.
#pragma once

#include <cstdint>
#include <string>

#include "server/CommandLine.h"

// A view of the command line being run; valid while it is.
class Arguments {
 public:
  explicit Arguments(const CommandLine& words) : words_(words) {}

  // Word `index`, unchecked; "" past the last word.
  const std::string& word(int32_t index) const { return words_.word(index); }
  // Words found, the command word included.
  int32_t count() const { return words_.count(); }
  int32_t argumentCount() const { return words_.argumentCount(); }
  // The words joined by single blanks.
  std::string join() const { return words_.join(); }

  // A path: "file name contains /../" when a component of it is "..".
  static void checkPath(const std::string& path);
  // checkPath for a name that goes on the disc, which may also hold no control
  // character ("file name contains control character").
  static void checkDiscName(const std::string& path);
  // Word `index` after checkPath or checkDiscName.
  const std::string& path(int32_t index) const;
  const std::string& discName(int32_t index) const;

  // Word `index` as a number; else "missing or invalid argument". An announced size
  // is a whole decimal number from 0 to INT32_MAX, a mode an octal one up to 07777.
  int64_t size(int32_t index) const;
  int64_t decimal(int32_t index) const;
  int32_t mode(int32_t index) const;

 private:
  const CommandLine& words_;
};
