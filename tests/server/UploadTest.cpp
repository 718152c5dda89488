// End-to-end tests of uploads: file trees with odd names, pieces, audio and image
// tracks, the local-file shortcut, and clients that send what they should not.
#include <sys/socket.h>

#include <cstring>

#include "accounts/Accounts.h"
#include "support/ProtocolFixture.h"

namespace protocol_test {
namespace {

// Drives a running server through client connections and checks both its replies and the files
// that end up on disk. A test starts a server, connects, usually opens a session, and then sends a
// command line followed by as many raw bytes as the line announced. Replies have to be read in the
// order of the commands, or later expectations compare against the wrong answer. Where input is
// refused, a following noop shows whether client and server still agree on where the next command
// begins. track() finds stored files and relies on exactly one session directory being present.
class UploadTest : public ProtocolTest {
 protected:
  // Runs `command` through the shell of the test (not of the server) and fails the
  // test when it does not succeed.
  static void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

  // The number is padded to three digits, so track(1) ends in "/track001". The buffer holds 31
  // characters, enough for the name and a short extension; snprintf would cut off a longer one.
  std::string track(int n, const char* extension = "") const {
    char name[32];
    std::snprintf(name, sizeof name, "/track%03d%s", n, extension);
    return onlySessionDir() + name;
  }
};

TEST_F(UploadTest, TreeWithOddNamesHoldsExactlyTheBytesSent) {
  // The stored names expected below are UTF-8, although some arrive as single-byte escapes: %E4 is
  // sent and C3 A4 must be on the disk.
  startServer("useUTF8 = on\n");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  struct Case {
    std::string encoded;
    std::string stored;
    size_t size;
  };
  // The names cover blanks, a literal percent sign, single-byte and %u escapes, and leading minus
  // signs that a program could take for options. The sizes include an empty file and 3 * 16384 +
  // 17 = 49169 bytes, which is no multiple of a power-of-two buffer.
  const std::vector<Case> files = {
      {"dir%20with%20blanks/file%20one.txt", "dir with blanks/file one.txt", 10},
      {"100%25/pct", "100%/pct", 1},
      {"utf/%E4%F6%FC%u20AC", "utf/\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC", 777},
      {"-leading/-minus", "-leading/-minus", 0},
      {"big/chunks.bin", "big/chunks.bin", 3 * 16384 + 17},
  };
  for (size_t i = 0; i < files.size(); i++) {
    // The index goes into the pattern together with the size, and the check further down rebuilds
    // the same bytes from the same two values, so nothing has to be kept in between.
    EXPECT_EQ(putFile(*client, files[i].encoded, patternBytes(files[i].size, i), "640", "1234567890"),
              "OK file stored");
  }
  // The parents of the files above appear without a command of their own; an empty directory has
  // no file to bring it along and needs mkdir.
  EXPECT_EQ(finalOf(*client, "mkdir empty%20dir 755 1000000000"), "OK directory created");
  for (size_t i = 0; i < files.size(); i++) {
    std::string path = track(1) + "/" + files[i].stored;
    EXPECT_EQ(fileContents(path), patternBytes(files[i].size, i)) << files[i].stored;
    struct stat st = {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 drops the file type bits of st_mode and keeps the permissions. The "640"
    // of the command is octal and must arrive unchanged by any umask of the server.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1234567890);
  }
  EXPECT_TRUE(fs::is_directory(track(1) + "/empty dir"));
  // The name is %-encoded here too, and removing a directory takes the file inside it along.
  EXPECT_EQ(finalOf(*client, "remove dir%20with%20blanks"), "OK file removed");
  EXPECT_FALSE(fs::exists(track(1) + "/dir with blanks"));
}

TEST_F(UploadTest, FileSentInPiecesIsJoinedAndClosed) {
  startServer();
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  std::string bytes = patternBytes(50000);
  ASSERT_EQ(finalOf(*client, "putFileStart pieces/one"), "OK file created");
  // 50000 bytes go out as 20000, 20000 and 10000, since substr shortens the last piece. The
  // announced size is taken from the piece itself and so stays right for that remainder.
  for (size_t at = 0; at < bytes.size(); at += 20000) {
    std::string piece = bytes.substr(at, 20000);
    client->sendLine("putFileContinue " + std::to_string(piece.size()));
    client->sendBytes(piece);
    EXPECT_EQ(ProtocolClient::last(client->readReply()), "OK file continued");
  }
  // Mode and time are given only when the file is closed, unlike with putFile, where they stand in
  // the opening line.
  EXPECT_EQ(finalOf(*client, "putFileEnd 600 1000000000"), "OK file closed");
  EXPECT_EQ(fileContents(track(1) + "/pieces/one"), bytes);
  EXPECT_EQ(finalOf(*client, "putFileEnd 600 1000000000"), "OK file closed") << "nothing open is no error";
}

TEST_F(UploadTest, AudioTracksAreConvertedAndImagesStoredAsSent) {
  startServer();
  std::string dir = inst_.root + "/audio";
  fs::create_directories(dir);
  // One second at 44100 samples, two channels and two bytes each gives 44100 * 2 * 2 = 176400
  // bytes of sound, the figure the checks below are built on.
  shell("sox -q -n -r 44100 -c 2 -b 16 " + dir + "/tone.wav synth 1 sine 440");
  shell("lame --quiet " + dir + "/tone.wav " + dir + "/tone.mp3");
  shell("oggenc -Q -o " + dir + "/tone.ogg " + dir + "/tone.wav");
  shell("mkisofs -quiet -o " + dir + "/disc.iso " + dir + " 2>/dev/null");
  // The server is already running when the accounts file appears, so the login below works only if
  // the file is read after this point. The temporary stream is destroyed at the end of the
  // statement, which flushes the line before the client connects.
  std::ofstream(inst_.configDir + "accounts") << "kate:" << Accounts::hashPassword("pw") << ":\n";
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "setProtocol 3"), "OK ");
  ASSERT_EQ(finalOf(*client, "login kate pw"), "OK LOGIN completed");
  ASSERT_EQ(finalOf(*client, "newSession tones"), "OK ");
  // The order of the types decides the track numbers checked later: wav becomes 1, mp3 2, ogg 3
  // and the image 4.
  for (const char* type : {"wav", "mp3", "ogg", "iso"}) {
    std::string bytes = fileContents(dir + "/tone." + (std::string(type) == "iso" ? std::string("iso") : type));
    if (std::string(type) == "iso") bytes = fileContents(dir + "/disc.iso");
    ASSERT_FALSE(bytes.empty()) << type;
    // The second half is sent as a continuation of the same track.
    size_t half = bytes.size() / 2;
    client->sendLine(std::string("putTrack ") + type + " " + std::to_string(half));
    client->sendBytes(bytes.substr(0, half));
    EXPECT_EQ(ProtocolClient::last(client->readReply(60)), "OK file stored") << type;
    // Subtracting half instead of sending it twice keeps the last byte of a file with an odd
    // length.
    client->sendLine("putTrack continue " + std::to_string(bytes.size() - half));
    client->sendBytes(bytes.substr(half));
    EXPECT_EQ(ProtocolClient::last(client->readReply(60)), "OK file stored") << type;
  }
  // A data file after the tracks starts a data track of its own.
  ASSERT_EQ(putFile(*client, "after", "x"), "OK file stored");
  ASSERT_EQ(finalOf(*client, "closeSession"), "OK ");

  // The directory name is made of the login name and the session name, so it can be given directly
  // instead of being searched for.
  std::string session = inst_.spoolDir + "/kate-tones";
  std::string wav = fileContents(dir + "/tone.wav");
  std::string fromWav = fileContents(session + "/track001.wav");
  // One second of CD audio behind the 44-byte header, the samples unchanged.
  ASSERT_EQ(fromWav.size(), 44u + 176400u);
  // The source samples are counted from the end of the file, so the comparison does not depend on
  // how long a header sox wrote.
  EXPECT_EQ(fromWav.substr(44), wav.substr(wav.size() - 176400));
  for (const char* decoded : {"/track001.wav", "/track002.wav", "/track003.wav"}) {
    std::string t = fileContents(session + decoded);
    ASSERT_GT(t.size(), 44u) << decoded;
    EXPECT_EQ(t.substr(0, 4), "RIFF") << decoded;
    uint32_t dataLength = 0;
    // Bytes 40 to 43 of a 44-byte WAV header hold the length of the sample data, lowest byte
    // first. memcpy avoids a misaligned read, and the value is right on a little-endian host.
    std::memcpy(&dataLength, t.data() + 40, 4);
    // The length must cover both halves of the upload; a header left as it was after the first
    // half would announce too little.
    EXPECT_EQ(dataLength, t.size() - 44) << decoded;
    // Decoders may pad a little, but about one second must come out.
    EXPECT_NEAR(static_cast<double>(dataLength), 176400.0, 176400.0 * 0.1) << decoded;
  }
  EXPECT_EQ(fileContents(session + "/track004.iso"), fileContents(dir + "/disc.iso"));
  EXPECT_EQ(fileContents(session + "/track005/after"), "x");
  // Comparing from "files=" to the end of the text also demands that these two lines are the last
  // ones. Five tracks are the four sent plus the data track holding the single file.
  EXPECT_EQ(fileContents(session + "/TRVserver.info").substr(fileContents(session + "/TRVserver.info").find("files=")),
            "files=1\ntracks=5\n");
}

// A name goes onto the disc as it stands, where a newline or another control
// character would split or garble it for every program that lists the disc: such a
// name is refused when it arrives, whichever command brings it.
TEST_F(UploadTest, NamesWithControlCharactersAreRefusedWhenTheyArrive) {
  startInstalledServer();
  // A skip inside a helper only leaves the helper, so the test has to return by itself when the
  // installed server is not available.
  if (IsSkipped()) return;
  // The source of the linkFile case exists, so that only the control character in its target name
  // can be the cause of the refusal.
  writeAll(inst_.exportDir + "/shared.txt", "shared\n");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "setProtocol 4"), "OK ");  // names are %-encoded
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  client->sendLine("putFile line%0Afeed 5 644 0");
  // The five announced bytes spell a command. If they were not skipped, the server would carry it
  // out and the noop further down would not get its answer.
  client->sendBytes("quit\n");
  EXPECT_EQ(ProtocolClient::last(client->readReply()), "ERR file name contains control character");
  // The escapes stand for tab, carriage return, bell, delete and escape. None of these commands
  // announces a body, so a single line is the whole exchange.
  for (const char* line : {"putFileStart dir/tab%09name", "putFileStart cr%0D /etc/passwd", "mkdir bell%07/d 755 0",
                           "linkFile shared.txt del%7F", "putFileStart esc%1B[31m"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(finalOf(*client, line), "ERR file name contains control character");
  }
  EXPECT_EQ(finalOf(*client, "noop"), "OK ") << "the refused bytes were skipped";
  EXPECT_FALSE(fs::exists(track(1))) << "nothing reached the session";
  // Names beyond ASCII are no control characters.
  EXPECT_EQ(putFile(*client, "caf%C3%A9%20%E9", "fine"), "OK file stored");
}

TEST_F(UploadTest, UnsupportedTrackTypesAreRefusedWithTheirBytesSkipped) {
  startServer("MP3decoding = off\noggDecoding = off\n");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  const std::vector<std::pair<std::string, std::string>> cases = {{"mp3", "ERR no MP3 decoding"},
                                                                  {"ogg", "ERR no ogg decoding"}};
  for (const auto& [type, reply] : cases) {
    client->sendLine("putTrack " + type + " 5");
    // The body is again a command of exactly five bytes, which would end the conversation if it
    // were read as a line instead of being dropped.
    client->sendBytes("quit\n");
    EXPECT_EQ(ProtocolClient::last(client->readReply()), reply);
  }
  EXPECT_EQ(finalOf(*client, "noop"), "OK ");
}

TEST_F(UploadTest, BadNumbersAreRefusedWithoutTouchingTheInput) {
  startServer();
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  // No size announced: the line alone is answered and the input is left alone.
  for (const char* line : {"putFile f abc 644 0", "putFile f -5 644 0", "putFile f 5x 644 0",
                           "putFile f 99999999999 644 0", "putFile f  644 0", "putFileContinue -1",
                           "putFileEnd 8 0", "putFileEnd 644 x", "putTrack iso 1e3", "mkdir d 7a5 0",
                           "mkdir d 755 later", "putFile f 18446744073709551621 644 0",
                           "putFileContinue 18446744073709551617", "putFileEnd 644 18446744073709551616",
                           "mkdir d 1000000000000000000000755 0"}) {
    // The very long numbers catch arithmetic that wraps at 64 bits: 18446744073709551621 is 2^64 +
    // 5 and would pass as 5, 18446744073709551617 would pass as 1, and 18446744073709551616 as 0.
    SCOPED_TRACE(line);
    // The line with two blanks in a row has an empty size and is the one case answered as a
    // malformed command instead of a bad argument.
    EXPECT_EQ(finalOf(*client, line), std::string("putFile f  644 0") == line ? "ERR error in command"
                                                                               : "ERR missing or invalid argument");
    // The next line is read as a command: nothing was taken from the input.
    EXPECT_EQ(client->command("noop"), std::vector<std::string>{"OK "});
  }
  // A size was announced: its bytes follow, and are dropped with the refused line.
  for (const char* line : {"putFile f 5 9z9 0", "putFile f 5 644 soon"}) {
    SCOPED_TRACE(line);
    client->sendLine(line);
    client->sendBytes("quit\n");
    EXPECT_EQ(ProtocolClient::last(client->readReply()), "ERR missing or invalid argument");
    // The whole reply is compared, not only its last line, so an extra answer caused by leftover
    // bytes would show.
    EXPECT_EQ(client->command("noop"), std::vector<std::string>{"OK "});
  }
  EXPECT_FALSE(fs::exists(track(1))) << "nothing reached the disk";
  // Without a session an invalid size is refused the same way, before any byte is read.
  ASSERT_EQ(finalOf(*client, "closeSession"), "OK ");
  for (const char* line : {"putFile x 99999999999 644 0", "putFile x 18446744073709551621 644 0",
                           "putFileContinue 99999999999", "putTrack iso -1"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(finalOf(*client, line), "ERR missing or invalid argument");
    EXPECT_EQ(client->command("noop"), std::vector<std::string>{"OK "});
  }
}

TEST_F(UploadTest, ClientThatLeavesInTheMiddleOfAFileHurtsNobody) {
  startServer();
  {
    auto client = connect();
    ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
    client->sendLine("putFile half 100000 644 0");
    // Only 30000 of the 100000 announced bytes are sent, so the server is still waiting for data
    // when the sending side is shut down. The receiving side stays open, which is why the error
    // can still be read.
    client->sendBytes(patternBytes(30000));
    ::shutdown(client->fd(), SHUT_WR);
    EXPECT_EQ(ProtocolClient::last(client->readReply()), "ERR unexpected end of inStream");
    EXPECT_TRUE(client->closedByPeer());
  }
  // The server clears away the abandoned session in its own time, so the test polls for it. The
  // old directory must be gone before track(1) can mean the session of the next client.
  ASSERT_TRUE(waitFor([&] { return onlySessionDir().empty(); }));
  auto next = connect();
  ASSERT_EQ(finalOf(*next, "newSession"), "OK ");
  EXPECT_EQ(putFile(*next, "whole", "fine"), "OK file stored");
  EXPECT_EQ(fileContents(track(1) + "/whole"), "fine");
}

TEST_F(UploadTest, OverlongLinesAndControlBytesNeverCrashTheServer) {
  startServer();
  auto client = connect();
  client->sendLine(std::string(5000, 'a'));
  // The server answers the long line in pieces, with five replies for 5000 characters. All of them
  // are read here, or the noop would be paired with one of them.
  for (int i = 0; i < 5; i++) EXPECT_EQ(ProtocolClient::last(client->readReply()), "ERR unknown command");
  EXPECT_EQ(finalOf(*client, "noop"), "OK ");
  // The byte 01 is what gets this line refused; 7F and FF alone are accepted, as the last check
  // shows. The connection is closed afterwards, so a new client is needed.
  client->sendBytes(std::string("noop \x01\x7f\xff\n"));
  EXPECT_EQ(ProtocolClient::last(client->readReply()), "ERR command contains control-characters");
  EXPECT_TRUE(client->closedByPeer());
  auto next = connect();
  EXPECT_EQ(finalOf(*next, "noop \x7f\xfe\xff"), "OK ") << "bytes of 127 and above are allowed";
}

TEST_F(UploadTest, LocalFileIsLinkedOnlyWhenTheClientCouldHaveReadIt) {
  startServer();
  struct Case {
    const char* name;
    size_t localSize;
    mode_t mode;
    size_t sentSize;     // the upload is the local file's first bytes...
    bool changeByte;     // ...with one byte changed when set
    const char* continued;
    bool linked;
  };
  const size_t big = 2 * 1048576 + 5;
  // Identical content is linked when everybody may read the local file, and for a small file even
  // when only the owner may. A changed byte or a longer local file prevents the link. The small
  // owner-only case still gets the plain reply although a link is the result.
  const std::vector<Case> cases = {
      {"everybody-reads-big", big, 0644, big, false, "OK file linked", true},
      {"owner-reads-big", big, 0600, big, false, "OK file continued", false},
      {"owner-reads-small", 1000, 0600, 1000, false, "OK file continued", true},
      {"differs", big, 0644, big, true, "OK file continued", false},
      {"local-is-longer", 5000, 0644, 1000, false, "OK file continued", false},
  };
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string local = inst_.root + "/local/" + c.name;
    std::string content = patternBytes(c.localSize, static_cast<unsigned>(i + 7));
    writeAll(local, content, c.mode);
    std::string sent = content.substr(0, c.sentSize);
    // Index 1048575 is the last byte of the first MiB. Flipping its lowest bit leaves the size the
    // same, so only comparing the contents can tell the files apart.
    if (c.changeByte) sent[1048575] ^= 1;
    EXPECT_EQ(finalOf(*client, std::string("putFileStart ") + c.name + " " + local), "OK file created");
    client->sendLine("putFileContinue " + std::to_string(sent.size()));
    client->sendBytes(sent);
    EXPECT_EQ(ProtocolClient::last(client->readReply()), c.continued);
    EXPECT_EQ(finalOf(*client, "putFileEnd 644 0"), "OK file closed");
    std::string stored = track(1) + "/" + c.name;
    // is_symlink looks at the entry itself; reading the contents would follow a link and could not
    // tell it from a copy.
    EXPECT_EQ(fs::is_symlink(stored), c.linked);
    if (c.linked) {
      EXPECT_EQ(fs::read_symlink(stored).string(), local);
    } else {
      EXPECT_EQ(fileContents(stored), sent);
    }
  }
  EXPECT_EQ(finalOf(*client, "noop"), "OK ");
}

}  // namespace
}  // namespace protocol_test
