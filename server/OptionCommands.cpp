// OptionCommands: the option commands of a connection.
#include "server/OptionCommands.h"

#include <strings.h>

#include <algorithm>

#include "burn/Options.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "server/CommandLine.h"
#include "server/ReplyChannel.h"
#include "server/Server.h"

// Carries out the commands that set options for later jobs: arguments are checked, the result is
// stored in options_, and success is answered with replyOK. Bad input leaves by replyError or by a
// thrown Exception, before the option concerned is changed. The protocol level stored by
// setProtocol() matters to later commands, because keyText() decodes keys and volume names by it.
String OptionCommands::keyText(const std::string& word, int32_t protocol) {
  std::string text = CommandLine::decode(word, protocol, Config::instance().getActiveBoolean(ConfigKey::useUTF8));
  // The limit counts bytes after decoding, so "%41" at level 4 uses up one byte of it, not three.
  if (text.size() > static_cast<size_t>(Options::kMaxKeyLength)) text.resize(Options::kMaxKeyLength);
  return String(std::string_view(text));
}

void OptionCommands::resetOptions() {
  options_.reset();
  replies_.replyOK("%s", "");
}

// One handler serves the switches that need no argument, and picks the field by the command word
// without regard to case. It only turns things on; resetOptions() is the way back here. A word
// that matches no branch changes nothing and is still answered with OK, so a new switch needs its
// own branch as well as its place in the command table.
void OptionCommands::setFlag() {
  const char* w = arguments_.word(0).c_str();
  if (strcasecmp(w, "setBlankTOC") == 0) {
    options_.blankTOC = 1;
  } else if (strcasecmp(w, "setBurnOffline") == 0) {
    options_.burnOffline = 1;
  } else if (strcasecmp(w, "setCloseCD") == 0) {
    options_.closeCD = 1;
  } else if (strcasecmp(w, "setDAO") == 0) {
    options_.DAO = 1;
  } else if (strcasecmp(w, "setDVDVideo") == 0) {
    options_.DVDVideo = 1;
  } else if (strcasecmp(w, "setFormat") == 0) {
    options_.format = 1;
  } else if (strcasecmp(w, "setHFS") == 0) {
    options_.HFS = 1;
  } else if (strcasecmp(w, "setHideContents") == 0) {
    options_.hideContents = 1;
  } else if (strcasecmp(w, "setJoliet") == 0) {
    options_.Joliet = 1;
  } else if (strcasecmp(w, "setLaserOff") == 0) {
    options_.laserOff = 1;
  } else if (strcasecmp(w, "setOverburn") == 0) {
    options_.overburn = 1;
  } else if (strcasecmp(w, "setRejectEmptyCD") == 0) {
    options_.rejectEmptyCD = 1;
  } else if (strcasecmp(w, "setRejectWithoutUserID") == 0) {
    options_.rejectWithoutUserID = 1;
  } else if (strcasecmp(w, "setRockRidge") == 0) {
    options_.RockRidge = 1;
  }
  replies_.replyOK("%s", "");
}

void OptionCommands::setShowCdrecord() {
  replies_.showCdrecord();
  replies_.replyOK("%s", "");
}

void OptionCommands::setShowMkisofs() {
  replies_.showMkisofs();
  replies_.replyOK("%s", "");
}

void OptionCommands::setWaitForEmptyCD() {
  options_.acceptKey.assign("");
  options_.rejectWithoutUserID = 1;
  replies_.replyOK("%s", "");
}

void OptionCommands::setProtocol() {
  int64_t level = 0;
  // The range is tested on the 64-bit value, since the cast below would otherwise turn a huge
  // number into some other level.
  if (!CommandLine::parseDecimal(arguments_.word(1), level) || level < INT32_MIN || level > INT32_MAX) {
    throw new Exception("invalid");
  }
  options_.protocol = static_cast<int32_t>(level);
  // Level 2 and above switches both kinds of program output on. Going back to a lower level does
  // not switch them off here.
  if (level >= 2) {
    replies_.showCdrecord();
    replies_.showMkisofs();
  }
  replies_.replyOK("%s", "");
}

void OptionCommands::setCopies() {
  int64_t copies = 0;
  // The parse must come before the comparisons, which read the number it stores. Accepted are 1 up
  // to the configured maxCopies; on anything else the earlier count stays in force.
  if (arguments_.argumentCount() != 1 || !CommandLine::parseDecimal(arguments_.word(1), copies) || copies < 1 ||
      copies > Config::instance().maxCopies) {
    replies_.replyError("missing or invalid argument");
    return;
  }
  options_.copies = static_cast<int32_t>(copies);
  replies_.replyOK("%s", "");
}

void OptionCommands::setSpeed() {
  int64_t speed = 0;
  // A negative speed would reach cdrecord as an argument of its own form.
  if (arguments_.argumentCount() != 1 || !CommandLine::parseDecimal(arguments_.word(1), speed) || speed < 0) {
    replies_.replyError("missing or invalid argument");
    return;
  }
  // The cap is the fastest any writer is for any medium; a job lowers it further to
  // the fastest for its own medium, which may be named after this.
  WriterQueues* queues = WriterQueues::instance();
  int32_t highest = queues != nullptr ? queues->highestSpeed(nullptr) : 0;
  // Used when there are no queues yet or they name no speed.
  if (highest <= 0) highest = Config::instance().writers().maxSpeed.load();
  // The minimum is taken in 64 bits before narrowing: with a highest speed of 16, a request for 8
  // stays 8, while 48 or 5000000000 becomes 16.
  options_.speed = static_cast<int32_t>(std::min<int64_t>(speed, highest));
  replies_.replyOK("%s", "");
}

void OptionCommands::setVerify() {
  if (!Config::instance().getActiveBoolean(ConfigKey::verify)) throw new Exception("not supported");
  options_.verify = 1;
  replies_.replyOK("%s", "");
}

void OptionCommands::setMedium() {
  if (arguments_.argumentCount() != 1) {
    throw new Exception("setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]");
  }
  const std::string& medium = arguments_.word(1);
  // The two CD names pass without a check. Any other text, a different spelling of them included,
  // goes to the virtual checkMedium(), which can refuse by throwing; requestedMedium then keeps
  // its old value.
  if (medium != "CD-R" && medium != "CD-RW") connection_.checkMedium(medium.c_str());
  options_.requestedMedium.assign(medium.c_str());
  replies_.replyOK("%s", "");
}

void OptionCommands::setVolumeID() {
  if (arguments_.argumentCount() != 1) throw new Exception("setVolumeID <ID>");
  // The level in force now decides the decoding, so a client has to send setProtocol before names
  // and keys that contain escapes.
  options_.volumeID = keyText(arguments_.word(1), options_.protocol);
  replies_.replyOK("%s", "");
}

void OptionCommands::setWriteProtection() {
  if (arguments_.argumentCount() != 1) throw new Exception("setWriteProtection <key>");
  options_.writeKey = keyText(arguments_.word(1), options_.protocol);
  replies_.replyOK("%s", "");
}

void OptionCommands::setAcceptKey() {
  if (arguments_.argumentCount() != 1) throw new Exception("setAcceptKey <key>");
  options_.acceptKey = keyText(arguments_.word(1), options_.protocol);
  // This replaces a key from an earlier setWriteProtection. For two different keys,
  // setWriteProtection has to come after this command.
  options_.writeKey = options_.acceptKey;
  replies_.replyOK("%s", "");
}

void OptionCommands::setBootImage() {
  if (arguments_.argumentCount() != 1) throw new Exception("setBootImage <filename>");
  std::string name = arguments_.path(1);
  // Leading slashes go, so "//boot/img" becomes "boot/img". For a name of slashes alone the search
  // finds nothing, and the whole name is erased.
  name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
  options_.bootImage.assign(name.c_str());
  replies_.replyOK("%s", "");
}
