// ReloadTools: placeholder steps that check nothing, so that the reload and the
// server run before the real tool and drive checks are in place.
#include "config/ReloadTools.h"

#include "config/Config.h"

void runDiagnostics(Config&) {}
void checkTools(Config&) {}
void checkServerFiles(Config&) {}
void detectDrives(Config&) {}
void checkDecoderVersions(Config&) {}
