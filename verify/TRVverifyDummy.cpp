// TRVverify-dummy: TRVverify for simulated drives; it reads what the drive tool
// stand-ins wrote into a drive's medium file.
#include "verify/SimSource.h"
#include "verify/VerifyMain.h"

int main(int argc, char** argv) {
  SimSource source;
  return VerifyMain::run(argc, argv, source);
}
