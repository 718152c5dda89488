// CdWriting: writing a session to a CD with cdrecord (from the image file or on the
// fly from mkisofs) and blanking a rewritable CD.
#pragma once

class BurnConnection;

namespace CdWriting {

// Writes the open session to the disc in the held writer. When cdrecord finds too
// little room for another session it is run once more with the disc closed. Throws
// the first failed SCSI command's text, "unknown cdrecord error", "cdrecord timeout",
// "can't make CD-image" (on the fly, when mkisofs failed), "Invalid medium!".
void run_cdrecord(BurnConnection& c);
// One write run; throws "restartWithoutMulti" when the disc must be closed.
void run_cdrecord2(BurnConnection& c);
// Blanks the rewritable CD in the held writer with blank=`type`. "help" relays
// cdrecord's list of types and throws "unknown blank type".
void run_cdrecordBlank(BurnConnection& c, const char* type);

}  // namespace CdWriting
