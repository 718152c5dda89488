// End-to-end tests of the option commands and the answers of the job commands.
#include "support/ProtocolFixture.h"

namespace protocol_test {
namespace {

// Drives the option and job commands over a live connection, with a new server for each test. The
// first test sends a table of lines one after another over one connection and compares the full
// list of reply lines, so a surplus line fails just as a wrong one does. The second test covers
// commands that send no reply, using a later noop as the marker that the earlier lines were
// silent.
class OptionsTest : public ProtocolTest {};

TEST_F(OptionsTest, OptionCommandsAnswerByTheirArguments) {
  startServer("maxCopies = 3\n");
  auto client = connect();
  // With maxCopies at 3, setCopies 3 passes, while 0 and 4 get the same error as a missing or
  // surplus argument.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"setCopies 3", "OK "},
      {"setCopies 0", "ERR missing or invalid argument"},
      {"setCopies 4", "ERR missing or invalid argument"},
      {"setCopies", "ERR missing or invalid argument"},
      {"setCopies 1 2", "ERR missing or invalid argument"},
      {"setSpeed 99", "OK "},
      {"setSpeed fast", "ERR missing or invalid argument"},
      {"setSpeed -4", "ERR missing or invalid argument"},
      {"setProtocol x", "ERR invalid"},
      {"setProtocol", "ERR error in command"},
      {"setVerify", "ERR not supported"},
      {"setMedium CD-RW", "OK "},
      {"setMedium CD-R", "OK "},
      {"setMedium DVD+RW", "ERR DVD+RW support disabled!"},
      {"setMedium", "ERR setMedium [CD-R | CD-RW | DVD-RW | DVD-R | DVD+RW | DVD+R]"},
      {"setVolumeID", "ERR setVolumeID <ID>"},
      {"setVolumeID " + std::string(40, 'v'), "OK "},
      {"setWriteProtection", "ERR setWriteProtection <key>"},
      {"setAcceptKey a b", "ERR setAcceptKey <key>"},
      {"setAcceptKey k", "OK "},
      {"setBootImage", "ERR setBootImage <filename>"},
      {"setBootImage //boot/img", "OK "},
      {"setWaitForEmptyCD", "OK "},
      {"resetOptions", "OK "},
      {"SETJOLIET", "OK "},
      {"setShowCdrecord", "OK "},
      // The only drive cannot be both the master's reader and the copy's writer.
      {"burnCopy", "ERR No 1x CD-R writer available!"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(client->command(line), std::vector<std::string>{reply}) << line;
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  // No file was put into the new session, so the burn is refused.
  EXPECT_EQ(finalOf(*client, "burnSession multi"), "ERR empty session") << "nothing is queued for an empty session";
}

TEST_F(OptionsTest, AcceptingCommandsAndCancelOutsideAWaitAreAnsweredByNothing) {
  startServer();
  auto client = connect();
  for (const char* line : {"cancel", "setAcceptEmptyCD", "setAcceptKey2 k", "setAcceptMedium", "setAcceptWithoutUserID"}) {
    // sendLine does not wait for a reply, as command would, so the five lines go out before
    // anything is read.
    client->sendLine(line);
  }
  // Only the noop's own reply arrives: none of the lines before it answered.
  EXPECT_EQ(client->command("noop"), std::vector<std::string>{"OK "});
  std::string extra;
  // Reading on after the OK also catches an answer that comes late.
  EXPECT_FALSE(client->readLine(extra, 1)) << extra;
}

}  // namespace
}  // namespace protocol_test
