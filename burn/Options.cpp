// Options: the burn options one connection sets before it asks for a disc.
#include "burn/Options.h"

void Options::reset() {
  // Clients of the first protocol level know nothing of these switches and expect
  // the names and the closed disc they always got.
  int32_t oldClientDefault = protocol == 1 ? 1 : 0;
  acceptKey.assign("");
  blankTOC = 0;
  bootImage.assign("");
  burnOffline = 0;
  closeCD = oldClientDefault;
  copies = 1;
  DAO = 0;
  DVDVideo = 0;
  format = 0;
  HFS = 0;
  hideContents = 0;
  Joliet = oldClientDefault;
  laserOff = 0;
  requestedMedium.assign("");
  overburn = 0;
  rejectEmptyCD = 0;
  rejectWithoutUserID = 0;
  RockRidge = oldClientDefault;
  speed = 0;
  verify = 0;
  volumeID.assign("");
  writeKey.assign("");
}
