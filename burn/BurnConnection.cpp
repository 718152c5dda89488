// BurnConnection: the base connection's operations of the burning engine.
#include "burn/BurnConnection.h"

#include "burn/CdWriting.h"
#include "burn/MediumInspection.h"
#include "burn/Reservation.h"
#include "burn/Verification.h"
#include "lang/Exception.h"

// Default steps of a burn job, most handing this connection to the engine's modules, so that a
// derived connection can replace one step and the job code stays the same.
String* BurnConnection::makePreparer(String* text) { return text; }

void BurnConnection::readTOC() { MediumInspection::readTOC(*this, false); }

bool BurnConnection::isMediumOK() { return MediumInspection::isMediumOKBase(*this); }

void BurnConnection::run_cdrecordBlank(const char* type) { CdWriting::run_cdrecordBlank(*this, type); }

// In burnSession this ends the job: its handlers record the failure, release the writer and delete
// the exception.
void BurnConnection::writeDVD() { throw new Exception("DVD writing not supported"); }

// Drive 0 is a valid reader, hence the comparison with -1; burnCopy holds its reader until the
// last copy is verified.
void BurnConnection::verifyDisc() { Verification::verify(*this, readerIndex != kNoDrive); }

void BurnConnection::sendWriterStatus() { Reservation::sendWriterStatus(*this); }

int32_t BurnConnection::heldWriter() const {
  if (writerIndex == kNoDrive) throw new Exception("no writer reserved");
  return writerIndex;
}
