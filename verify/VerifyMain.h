// VerifyMain: the command line shared by TRVverify and TRVverify-dummy.
//
//   TRVverify -readISOHeader <block> <device>
//       prints "preparer ID = <text>" for the primary volume descriptor of the
//       session starting at <block>
//   TRVverify -imagePath <device>
//       prints "image path = <path>": what reads like the disc in <device> for a
//       program that reads the disc by itself (the simulated drive's medium file)
//   TRVverify [maxSpeed=<n>] <reference> <device>
//       compares the disc in <device> with <reference>: a directory (the session's
//       data track), an image file, or the drive holding the master of a copy
//
// Exit status: 0 equal (or header printed), 1 differences found, 2 nothing could be
// compared (no disc, no readable session, a bad call), 3 cancelled.
#pragma once

#include "verify/DiscSource.h"

namespace VerifyMain {

int run(int argc, char** argv, DiscSource& source);

}  // namespace VerifyMain
