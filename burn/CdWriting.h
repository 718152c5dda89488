// CdWriting: writing a session to a CD with cdrecord (from the image file or on the
// fly from mkisofs) and blanking a rewritable CD.
#pragma once

#include <cstdint>

class BurnConnection;
class Cdrecord;

namespace CdWriting {

// Writes the open session to the disc in the held writer. When cdrecord finds too
// little room for another session it is run once more with the disc closed. Throws
// the first failed SCSI command's text, "unknown cdrecord error", "cdrecord timeout",
// "can't make CD-image" (on the fly, when mkisofs failed), "Invalid medium!".
void run_cdrecord(BurnConnection& c);
// One write run; throws RestartWithoutMulti when the disc must be closed.
void run_cdrecord2(BurnConnection& c);
// Blanks the rewritable CD in the held writer with blank=`type`. "help" relays
// cdrecord's list of types and throws "unknown blank type".
void run_cdrecordBlank(BurnConnection& c, const char* type);
// The grace time cdrecord is given, -1 when it is its built-in one.
int32_t gracetimeArgument();
// The connection's speed; when the client set none, the configured default for the
// write: defaultSpeedAudio for an audio session, defaultSpeedCD-RW for a rewritable
// disc (the slower of the two for audio onto one), else defaultSpeed. `rewritable`
// says the disc is a CD-RW whatever the medium record knows (blanking).
int32_t speedOf(BurnConnection& c, bool rewritable = false);
// Relays one line of a cdrecord write (or copy) run: the line itself, the capacity and
// track progress hints, the writer's percent and fifo, fixating.
void relayLine(BurnConnection& c, Cdrecord& cd, const char* line);

}  // namespace CdWriting
