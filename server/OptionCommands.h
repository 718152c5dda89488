// OptionCommands: the commands that set the options of a connection's next job:
// "resetOptions", the flags, the protocol level, copies, speed, verification, the
// medium, the volume ID, the keys and the boot image.
#pragma once

#include <cstdint>
#include <string>

#include "lang/String.h"
#include "server/Arguments.h"

struct Options;
class ReplyChannel;
class Server;

// Each command reads its words from the arguments and sends its own final reply;
// errors are thrown as Exceptions with the protocol's texts. The parts it works on
// are the connection's and outlive the group; the connection itself is asked
// whether a DVD medium may be requested.
class OptionCommands {
 public:
  OptionCommands(Server& connection, const Arguments& arguments, ReplyChannel& replies, Options& options)
      : connection_(connection), arguments_(arguments), replies_(replies), options_(options) {}
  OptionCommands(const OptionCommands&) = delete;
  OptionCommands& operator=(const OptionCommands&) = delete;

  void resetOptions();
  // The flag that the command word names ("setBlankTOC", ..., "setRockRidge") := 1.
  void setFlag();
  void setShowCdrecord();
  void setShowMkisofs();
  void setWaitForEmptyCD();
  void setProtocol();
  void setCopies();
  void setSpeed();
  void setVerify();
  void setMedium();
  void setVolumeID();
  void setWriteProtection();
  void setAcceptKey();
  void setBootImage();

  // A key or volume ID from its argument word as the command line decoded it:
  // decoded once more for `protocol` and cut to Options::kMaxKeyLength.
  static String keyText(const std::string& word, int32_t protocol);

 private:
  Server& connection_;
  const Arguments& arguments_;
  ReplyChannel& replies_;
  Options& options_;
};
