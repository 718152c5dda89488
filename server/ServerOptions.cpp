// Server: the option commands, and the job commands that wait for the burning engine.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "burn/BurnJobs.h"
#include "burn/WriterQueues.h"
#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/Server.h"

// Most handlers here check the arguments of one command, store a value in the connection's options
// and send the reply; the burn and blank commands hand the whole connection to BurnJobs. A refused
// argument ends the handler before its assignment, through replyError or a thrown Exception, so
// the earlier value stays. Keys and the volume ID pass through optionText, which decodes them by
// the protocol level in force at that moment and then cuts them to kMaxKeyLength bytes. A client
// must therefore name its protocol before it sends such text.
String Server::optionText(const std::string& word) const {
  std::string text = CommandLine::decode(word, options.protocol, Config::instance().getActiveBoolean("useUTF8"));
  if (text.size() > static_cast<size_t>(Options::kMaxKeyLength)) text.resize(Options::kMaxKeyLength);
  return String(std::string_view(text));
}

void Server::cmdResetOptions() {
  // showCdrecord and showMkisofs belong to the connection, not to options, so they survive this
  // reset.
  options.reset();
  replyOK("%s", "");
}

// The command word itself picks the flag, with case ignored: "SETDAO" sets DAO too. Flags are only
// raised here, not lowered, and a word that matches no branch changes nothing but is still
// answered with OK.
void Server::cmdSetFlag() {
  const char* w = commandWord_.c_str();
  if (strcasecmp(w, "setBlankTOC") == 0) {
    options.blankTOC = 1;
  } else if (strcasecmp(w, "setBurnOffline") == 0) {
    options.burnOffline = 1;
  } else if (strcasecmp(w, "setCloseCD") == 0) {
    options.closeCD = 1;
  } else if (strcasecmp(w, "setDAO") == 0) {
    options.DAO = 1;
  } else if (strcasecmp(w, "setDVDVideo") == 0) {
    options.DVDVideo = 1;
  } else if (strcasecmp(w, "setFormat") == 0) {
    options.format = 1;
  } else if (strcasecmp(w, "setHFS") == 0) {
    options.HFS = 1;
  } else if (strcasecmp(w, "setHideContents") == 0) {
    options.hideContents = 1;
  } else if (strcasecmp(w, "setJoliet") == 0) {
    options.Joliet = 1;
  } else if (strcasecmp(w, "setLaserOff") == 0) {
    options.laserOff = 1;
  } else if (strcasecmp(w, "setOverburn") == 0) {
    options.overburn = 1;
  } else if (strcasecmp(w, "setRejectEmptyCD") == 0) {
    options.rejectEmptyCD = 1;
  } else if (strcasecmp(w, "setRejectWithoutUserID") == 0) {
    options.rejectWithoutUserID = 1;
  } else if (strcasecmp(w, "setRockRidge") == 0) {
    options.RockRidge = 1;
  }
  replyOK("%s", "");
}

void Server::cmdSetShowCdrecord() {
  showCdrecord = true;
  replyOK("%s", "");
}

void Server::cmdSetShowMkisofs() {
  showMkisofs = true;
  replyOK("%s", "");
}

void Server::cmdSetWaitForEmptyCD() {
  options.acceptKey.assign("");
  options.rejectWithoutUserID = 1;
  replyOK("%s", "");
}

void Server::cmdSetProtocol() {
  int64_t level = 0;
  // The number is parsed in 64 bits and checked against the 32-bit range first, so the cast below
  // cannot change its value.
  if (!CommandLine::parseDecimal(words_.word(1), level) || level < INT32_MIN || level > INT32_MAX) {
    throw new Exception("invalid");
  }
  options.protocol = static_cast<int32_t>(level);
  // Level 2 and above also switch on both tool outputs. A later lower level does not switch them
  // off: after 2 and then 1, both are still shown.
  if (level >= 2) {
    showCdrecord = true;
    showMkisofs = true;
  }
  replyOK("%s", "");
}

void Server::cmdSetCopies() {
  int64_t copies = 0;
  // A count outside 1 to maxCopies is refused rather than lowered: with a maximum of 5, a request
  // for 6 is an error and the old count stays.
  if (words_.argumentCount() != 1 || !CommandLine::parseDecimal(words_.word(1), copies) || copies < 1 ||
      copies > Config::instance().maxCopies) {
    replyError("missing or invalid argument");
    return;
  }
  options.copies = static_cast<int32_t>(copies);
  replyOK("%s", "");
}

void Server::cmdSetSpeed() {
  int64_t speed = 0;
  // A negative speed would reach cdrecord as an argument of its own form.
  if (words_.argumentCount() != 1 || !CommandLine::parseDecimal(words_.word(1), speed) || speed < 0) {
    replyError("missing or invalid argument");
    return;
  }
  // The cap is the fastest any writer is for any medium; a job lowers it further to
  // the fastest for its own medium, which may be named after this.
  WriterQueues* queues = WriterQueues::instance();
  // The configured maxSpeed stands in when there are no writer queues or when they report no
  // positive speed.
  int32_t highest = queues != nullptr ? queues->highestSpeed(nullptr) : 0;
  if (highest <= 0) highest = Config::instance().maxSpeed.load();
  // The minimum is taken in 64 bits before the cast, so a huge request is capped and does not
  // wrap: 5000000000 with a highest speed of 48 gives 48. Zero is accepted and stays 0.
  options.speed = static_cast<int32_t>(std::min<int64_t>(speed, highest));
  replyOK("%s", "");
}

void Server::cmdSetVerify() {
  if (!Config::instance().getActiveBoolean("verify")) throw new Exception("not supported");
  options.verify = 1;
  replyOK("%s", "");
}

void Server::cmdSetMedium() {
  if (words_.argumentCount() != 1) {
    throw new Exception("setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]");
  }
  const std::string& medium = words_.word(1);
  // The two CD names are accepted as they are, in exactly this spelling; any other word goes to
  // checkMedium. That call stands before the assignment, so a medium it throws for is not stored.
  if (medium != "CD-R" && medium != "CD-RW") checkMedium(medium.c_str());
  options.requestedMedium.assign(medium.c_str());
  replyOK("%s", "");
}

void Server::cmdSetVolumeID() {
  if (words_.argumentCount() != 1) throw new Exception("setVolumeID <ID>");
  options.volumeID = optionText(words_.word(1));
  replyOK("%s", "");
}

void Server::cmdSetWriteProtection() {
  if (words_.argumentCount() != 1) throw new Exception("setWriteProtection <key>");
  // ServerPro::makePreparer later puts this key in front of the preparer text.
  options.writeKey = optionText(words_.word(1));
  replyOK("%s", "");
}

void Server::cmdSetAcceptKey() {
  if (words_.argumentCount() != 1) throw new Exception("setAcceptKey <key>");
  options.acceptKey = optionText(words_.word(1));
  // The accepted key also becomes the write key and replaces one set by setWriteProtection. To
  // have two different keys, a client must send setWriteProtection after setAcceptKey.
  options.writeKey = options.acceptKey;
  replyOK("%s", "");
}

void Server::cmdSetBootImage() {
  if (words_.argumentCount() != 1) throw new Exception("setBootImage <filename>");
  checkPath(words_.word(1));
  std::string name = words_.word(1);
  // Leading slashes are dropped to make the name relative: "//boot/img" becomes "boot/img". A name
  // of slashes alone has no other character to find, so it is erased whole and becomes empty.
  name.erase(0, name.find_first_not_of('/') == std::string::npos ? name.size() : name.find_first_not_of('/'));
  options.bootImage.assign(name.c_str());
  replyOK("%s", "");
}

void Server::cmdBurnSession() {
  std::string text = words_.join();
  // These are case-sensitive searches anywhere in the joined words, so "--reserveWriterOffline"
  // with its capital O does not match "offline"; the branch below sets burnOffline for it.
  if (text.find("multi") != std::string::npos) options.closeCD = 0;
  if (text.find("offline") != std::string::npos) options.burnOffline = 1;
  // The session is closed after the job whatever became of it.
  try {
    if (words_.argumentCount() == 1 && strcasecmp(words_.word(1).c_str(), "--reserveWriterOffline") == 0) {
      // What can fail before a writer is reserved is answered while the client listens.
      BurnJobs::checkSession(*this);
      replyOK("reserving and burning offline");
      offline = true;
      options.burnOffline = 1;
    }
    BurnJobs::burnSession(*this);
  } catch (Exception*) {
    closeSession();
    throw;
  }
  closeSession();
}

void Server::cmdBurnCopy() {
  Config& config = Config::instance();
  if (!config.getActiveBoolean("copySupport") || !config.cdReaderPresent.load()) throw new Exception("not supported");
  BurnJobs::burnCopy(*this);
}

void Server::cmdBlank() {
  std::string rest;
  // Joins the arguments with single spaces, leaving out the command word: "a" and "b" give "a b",
  // and no arguments give an empty text.
  for (int32_t i = 1; i < words_.count(); i++) rest += (i > 1 ? " " : "") + words_.word(i);
  BurnJobs::blank(*this, rest.c_str());
}
