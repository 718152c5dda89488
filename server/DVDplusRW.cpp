// DVDplusRW: the connection that may also write DVDs.
#include "server/DVDplusRW.h"

#include <string>

#include "burn/DvdWriting.h"
#include "burn/WriterDetection.h"
#include "config/Config.h"
#include "lang/Exception.h"

// Extends the base connection with what depends on DVD support: which media may be asked for,
// which hints are sent, and who does the writing. The configuration is read at each call, and the
// list of media from WriterDetection serves both the check and the hint. Writing and blanking are
// handed to DvdWriting with this connection as the argument.
void DVDplusRW::checkMedium(const char* medium) {
  Config& config = Config::instance();
  if (!config.getActiveBoolean(ConfigKey::DVDSupport)) {
    throw new Exception(String::tmp.append(medium)->append(" support disabled!"));
  }
  // Compared word by word, so that "DVD+R" is not found inside "DVD+RW".
  std::string media = " " + WriterDetection::getSupportedMedia(config) + " ";
  // The blanks added at both ends of the list let its first and last names match in the same way
  // as those in the middle.
  if (media.find(" " + std::string(medium) + " ") == std::string::npos) {
    throw new Exception(String::tmp.append("No ")->append(medium)->append(" writer available!"));
  }
}

void DVDplusRW::sendFeatureHints() {
  Server::sendFeatureHints();
  Config& config = Config::instance();
  if (config.getActiveBoolean(ConfigKey::DVDSupport)) {
    std::string media = WriterDetection::getSupportedMedia(config);
    // An empty list sends no hint, so DVD support without a fitting writer stays unannounced.
    if (!media.empty()) sendLine("HINT", "%s", media.c_str());
  }
  if (config.getActiveBoolean(ConfigKey::managedAccounts)) sendLine("HINT", "%s", "managedAccounts");
  if (config.getActiveBoolean(ConfigKey::writeProtection)) sendLine("HINT", "%s", "writeProtection");
}

void DVDplusRW::writeDVD() { DvdWriting::writeDVD(*this); }

void DVDplusRW::run_cdrecordBlank(const char* type) { DvdWriting::run_cdrecordBlank(*this, type); }
