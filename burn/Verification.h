// Verification: the verify run that compares a written disc with its source.
#pragma once

class BurnConnection;

namespace Verification {

// Compares the disc in the held writer with the master in the held reader
// (`fromMaster`), or with the session's data track or image; an audio session and a
// write with the laser off are not compared. Throws "<n> verify errors" when the
// verify tool found differences in a data session, its last message when it failed
// otherwise, and "TRVverify timeout" when it hung. A client's "cancel" stops the
// tool, and the job goes on as if the disc had been verified.
void verify(BurnConnection& c, bool fromMaster);

}  // namespace Verification
