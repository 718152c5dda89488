// ImageCreation: mkisofs runs that make the image of a data session, and the read-back
// of the last session's preparer text.
#pragma once

#include <cstdint>
#include <string>

class BurnConnection;
class Process;

namespace ImageCreation {

// Throws, naming the file, when a data session holds a name (or a volume ID or key)
// that mkisofs could not write with the connection's file-system options: run before
// a writer is reserved, so that no disc is touched for a job that cannot succeed.
void checkNames(BurnConnection& c);
// Adds the image arguments to `mkisofs` and starts it in the data track's directory,
// so that only the uploaded tree (and the default files) reach the disc. Reads the
// multisession numbers first when the disc may hold a session. With `printSize` the
// run only measures the image; `separateStderr` keeps the image on standard output
// for cdrecord.
void startMkisofs(BurnConnection& c, Process& mkisofs, bool printSize, bool separateStderr);
// Builds the writer's image file, or, when images are made on the fly, only measures
// the image (c.medium.imageExtents). Throws "can't make CD-image" or "mkisofs timeout".
void run_mkisofs(BurnConnection& c);
// The preparer text of the disc's last session into c.medium.preparerText; false when
// the verify tool could not read it.
bool readISOHeader(BurnConnection& c);
// The path of the disc's previous session for "-M": the writer's dev, or in
// simulation the medium file of the simulated drive (mkisofs reads it like a device).
std::string previousSessionSource(int32_t writer);

}  // namespace ImageCreation
