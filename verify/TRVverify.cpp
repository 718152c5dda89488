// TRVverify: compares a written disc with its source and reads the preparer text
// of a session (see VerifyMain.h for the calls). It may be installed set-user-id
// root to read drives; DriveSource keeps those rights to opening drives.
#include "verify/DriveSource.h"
#include "verify/VerifyMain.h"

int main(int argc, char** argv) {
  DriveSource source;
  return VerifyMain::run(argc, argv, source);
}
