// MediumInspection: the short drive-tool runs that tell what is in the held writer
// (probe, table of contents, ATIP, multisession numbers, tray) and the medium check.
#pragma once

#include <cstdint>

class BurnConnection;

// Every run addresses the writer (or reader) the connection holds. None of them reports
// a tool's non-zero result; a probe, TOC, ATIP or msinfo run that is silent for the
// configured limit is ended and throws "cdrecord timeout".
namespace MediumInspection {

// True when no usable disc is in the held writer. With `openTray` an empty drive whose
// tray is closed is opened for the user from the second round on.
bool noDisc(BurnConnection& c, bool openTray);
// Opens the held writer's tray unless it is open and empty already.
void eject(BurnConnection& c);
// Opens the tray of the held reader.
void ejectReader(BurnConnection& c);
// True when the held reader has a disc that it can read.
bool readerHasDisc(BurnConnection& c);
// Closes the held writer's tray.
void loadTray(BurnConnection& c);
// cdrecord -atip: manufacturer index, erasable flag (and so "CD-RW"), capacity.
void readATIP(BurnConnection& c);
// cdrecord -msinfo: the start of the last session and the next writable address.
// Throws "invalid session offset" when the numbers contradict each other, or when a
// disc known to be written yields none.
void readMsinfo(BurnConnection& c);
// The table of contents: blank state, capacity, the writer's BURN-Free flag. The
// connection class in use also takes the last track's start as the session start and
// leaves a DVD's blank state to the DVD tool (`lastSessionStart`).
void readTOC(BurnConnection& c, bool lastSessionStart);
// dvd+rw-mediainfo (in simulation its simulated twin): the medium type and blank
// state of a DVD. Throws "run_DVDplusRW_mediainfo timeout".
void runDVDMediainfo(BurnConnection& c);
// The medium check of the base connection (blank discs only when asked for).
bool isMediumOKBase(BurnConnection& c);
// The medium check of the connection class in use: medium type, and with write
// protection the disc key in the last session's preparer text (901-905).
bool isMediumOKPro(BurnConnection& c);

}  // namespace MediumInspection
