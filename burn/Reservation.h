// Reservation: getting a writer through the waiting lines, holding it while the user
// inserts a disc, and giving it back.
#pragma once

#include <cstdint>

class BurnConnection;

// Request keys: a writer request is keyed by the connection number itself, a reader
// request (the source drive of a copy) by -(number + 1), so that the two never meet,
// not even for connection 0.
namespace Reservation {

int32_t writerKey(const BurnConnection& c);
int32_t readerKey(const BurnConnection& c);

// Waits until `key` heads the line of some writer it was added to (addRequest), then
// takes that writer: the connection's writerIndex (or readerIndex for a reader key)
// names it and its status entry says reserved. Throws "waiting for writer cancelled"
// ("... reader ...") when the client cancels, or when the lines were never built.
int32_t acquireWriter(BurnConnection& c, int32_t key);
// Waits for a usable disc in the held writer: the reservation message, then a look
// into the drive every few seconds until the medium check takes a disc. Throws
// "reservation cancelled" or "reservation timeout" (the tray is loaded first). With
// `blankOnly` a written disc is ejected as well, whatever the medium check says.
void waitForMedium(BurnConnection& c, bool blankOnly);
// Waits, as waitForMedium does, until the held reader has a disc (the master of a
// copy). Throws "reservation cancelled" or "reservation timeout".
void waitForMaster(BurnConnection& c);
// Frees the held writer's status entry and takes `key` out of every line.
void releaseWriter(BurnConnection& c, int32_t key);
// The base connection's writer status lines (199).
void sendWriterStatus(BurnConnection& c);
// The lines of the reservation message (the "waitForCD" file), as INFO lines.
void sendReservationMessage(BurnConnection& c);

}  // namespace Reservation
