// Options: the burn options one connection sets before it asks for a disc.
#pragma once

#include <cstdint>

#include "lang/String.h"

// Read by the connection's own jobs on the same thread, so it needs no lock.
struct Options {
  // Keys and the volume ID hold at most this many characters.
  static constexpr int32_t kMaxKeyLength = 32;

  // Back to the values of a fresh connection; `protocol` stays.
  void reset();

  int32_t protocol = 1;
  String acceptKey;
  uint8_t blankTOC = 0;
  String bootImage;
  int32_t burnOffline = 0;
  int32_t closeCD = 1;
  int32_t copies = 1;
  int32_t DAO = 0;
  int32_t DVDVideo = 0;
  int32_t format = 0;
  int32_t HFS = 0;
  int32_t hideContents = 0;
  int32_t Joliet = 1;
  int32_t laserOff = 0;
  String requestedMedium;
  int32_t overburn = 0;
  int32_t rejectEmptyCD = 0;
  int32_t rejectWithoutUserID = 0;
  int32_t RockRidge = 1;
  int32_t speed = 0;
  int32_t verify = 0;
  String volumeID;
  String writeKey;
};
