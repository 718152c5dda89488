// CdCopying: copying the master CD in the held reader onto the disc in the held
// writer, track by track with cdrdao or as one ISO image with cdrecord.
#pragma once

class BurnConnection;

// Both runs fail with "copy cancelled" when the client sends "cancel", and with
// "cdrdao timeout" / "cdrecord timeout" when the tool keeps silent for the copy
// silence limit: a hanging tool must not hold two drives for ever.
namespace CdCopying {

// cdrdao copy on the fly (data and audio). A non-zero result fails the copy with
// cdrdao's last error line, or "cdrdao copy failed".
void run_cdrdaoCopy(BurnConnection& c);
// cdrecord reading the master's data track from the reader's device ("-isosize").
// Throws cdrecord's first error or "unknown cdrecord error".
void run_cdrecordCopy(BurnConnection& c);

}  // namespace CdCopying
