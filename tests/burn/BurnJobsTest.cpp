// Burn jobs end to end: the real server, the simulated drives and the real mkisofs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ProtocolFixture.h"

namespace {

using protocol_test::fs::path;
using namespace protocol_test;

// Runs a shell command line and returns what it printed (standard error included).
std::string shell(const std::string& command, int* status = nullptr) {
  std::string out;
  // The redirection is appended as text, so in a line of several commands it covers the last one.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  // Appends by the count read and not as a C string, so that extracted files keep their null
  // bytes. The loop ends when fread() returns 0 at the end of the output.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // pclose() waits for the command to end. The result is a wait status, not the plain exit code.
  int result = ::pclose(pipe);
  if (status != nullptr) *status = result;
  return out;
}

// Compares whole lines; indexOf() below is the one that matches beginnings.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The index of the first line beginning with `prefix`, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); i++) {
    // With start position 0, rfind() tests the beginning of the line only instead of searching
    // through it.
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Short waits, so that reservations, silences and fixating are tested in seconds.
// The reservation is long enough for a test to change discs on a busy machine.
const char* const kShortTimes = "reservationSeconds=30,mediumPoll=1,silence=4,fixatingTicks=5,writeSilence=20";

// Runs burn jobs against a server process and simulated drives. Each test calls startBurnServer()
// itself, because the configuration and the job times differ. It then moves discs with
// inst_.simctl(), opens sessions with the helpers below, and compares three things: the lines the
// client received, the history files in the log directory, and the disc's content as isoinfo reads
// it from the medium file.
class BurnJobsTest : public ProtocolTest {
 protected:
  // The tray stays closed at the reservation unless a test asks otherwise: nobody
  // would close it again.
  // `locale` is the daemon's LANG and LC_ALL ("" keeps the test's own).
  void startBurnServer(const std::string& extraLines = "", const std::string& times = kShortTimes,
                       const std::string& locale = "") {
    std::string lines = extraLines;
    // A default is added only when the test's own lines do not name the setting, so a
    // configuration never holds it twice.
    if (lines.find("ejectOnReservation") == std::string::npos) lines += "ejectOnReservation = off\n";
    // Disc keys are read back by the verify tool; the tests of other things do without.
    if (lines.find("writeProtection") == std::string::npos) lines += "writeProtection = off\n";
    ASSERT_EQ(inst_.writeSimulatedConfig(lines, kCdWritingOnly), 0);
    // The job times travel in the environment and not in the configuration file, so a server
    // started without this entry does not get them.
    std::map<std::string, std::string> env = {{"TRVjobTimes", times}};
    // LC_ALL overrides the other locale variables; setting it with LANG keeps the locale of the
    // test's own environment out.
    if (!locale.empty()) env.insert({{"LANG", locale}, {"LC_ALL", locale}});
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{}, env);
    // A failed ASSERT leaves this helper only, not the test that called it.
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  // A session with a small tree of odd names; returns the client.
  std::unique_ptr<ProtocolClient> sessionWithTree() {
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    EXPECT_EQ(finalOf(*client, "newSession"), "OK ");
    EXPECT_EQ(finalOf(*client, "setJoliet"), "OK ");
    EXPECT_EQ(finalOf(*client, "setRockRidge"), "OK ");
    EXPECT_EQ(finalOf(*client, "setCloseCD"), "OK ");
    // The names are chosen to be awkward: blanks, an ampersand and Latin-1 letters, sent
    // percent-encoded, and one that begins with a dash like an option. 70000 pattern bytes make
    // the file span many blocks.
    EXPECT_EQ(putFile(*client, "top.txt", "top level\n"), "OK file stored");
    EXPECT_EQ(putFile(*client, "dir%20with%20blanks/%e4rger%20%26%20m%f6re.bin", patternBytes(70000, 3)),
              "OK file stored");
    EXPECT_EQ(putFile(*client, "-leading-dash", "dash\n"), "OK file stored");
    return client;
  }

  // A session holding one file `name` with `content`, options set after it opened.
  std::unique_ptr<ProtocolClient> sessionWith(const std::string& name, const std::string& content,
                                              const std::vector<std::string>& options = {}) {
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    EXPECT_EQ(finalOf(*client, "newSession"), "OK ");
    EXPECT_EQ(finalOf(*client, "setRockRidge"), "OK ");
    // Each option must be answered with OK before the next is sent, so a refused option shows up
    // here by name and not later as an odd burn.
    for (const std::string& o : options) EXPECT_EQ(finalOf(*client, o), "OK ") << o;
    EXPECT_EQ(putFile(*client, name, content), "OK file stored");
    return client;
  }

  std::string sessionsFile() const { return fileContents(inst_.logDir + "/sessions"); }
  std::string cdinfosFile() const { return fileContents(inst_.logDir + "/CDinfos"); }

  // The start block of the last session on the disc in `drive`, from TRVsimctl.
  long long lastSessionStart(const std::string& drive = "w1") const {
    // The text is scanned for each " start " and the value is overwritten every time, which leaves
    // the last session's. Without a session the result is -1.
    std::string text = inst_.simctl("sessions " + drive);
    long long start = -1;
    size_t at = 0;
    while ((at = text.find(" start ", at)) != std::string::npos) {
      // " start " is 7 characters long, so the number begins 7 past the match.
      start = std::atoll(text.c_str() + at + 7);
      at += 7;
    }
    return start;
  }

  // The simulator keeps the disc of a drive as a plain file here, which isoinfo can read like an
  // image.
  std::string medium(const std::string& drive = "w1") const { return inst_.simDir + "/" + drive + "/medium"; }

  // The file `name` of the last session of the disc in `drive`, as isoinfo extracts it.
  std::string extract(const std::string& name, const char* flavour = "-R", const std::string& drive = "w1") const {
    // Single quotes carry blanks and ampersands past the shell, so name itself must not contain
    // one. "-R" looks the name up under Rock Ridge; "-J -j iso8859-1" uses the Joliet tree with
    // names given in Latin-1. Error text of isoinfo ends up in the result too and makes a
    // comparison fail.
    return shell("isoinfo " + std::string(flavour) + " -i '" + medium(drive) + "' -x '" + name + "'");
  }
};

TEST_F(BurnJobsTest, DataSessionOnTheFlyReachesTheDiscWithItsNames) {
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  auto client = sessionWithTree();
  std::vector<std::string> reply = client->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  int making = indexOf(reply, "HINT making image");
  int ready = indexOf(reply, "HINT image ready");
  int started = indexOf(reply, "HINT cdrecord started");
  int track = indexOf(reply, "HINT Track 01: ");
  int fixating = indexOf(reply, "HINT fixating");
  int closed = indexOf(reply, "HINT CD was closed");
  // Testing making >= 0 is enough: indexOf() gives -1 for a missing line, and each later index
  // must be greater than the one before, so none of them can be missing.
  EXPECT_TRUE(making >= 0 && making < ready && ready < started && started < track && track < fixating &&
              fixating < closed)
      << joined(reply);
  EXPECT_GE(indexOf(reply, "HINT percentDone"), 0) << joined(reply);
  std::string listing = shell("isoinfo -R -l -i '" + medium() + "'");
  // The name with a leading dash must arrive as a file and not be taken for an option on the way.
  EXPECT_NE(listing.find("top.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("-leading-dash"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("TRVserver.info"), std::string::npos) << "the session's own files stay off the disc";
  EXPECT_EQ(extract("/top.txt"), "top level\n");
  // Without useUTF8 a name is stored, and so written, one Latin-1 byte a character.
  EXPECT_TRUE(extract("/dir with blanks/\xe4rger & m\xf6re.bin") == patternBytes(70000, 3));
  EXPECT_TRUE(extract("/dir with blanks/\xe4rger & m\xf6re.bin", "-J -j iso8859-1") == patternBytes(70000, 3))
      << "the Joliet names lead to the same bytes";
}

// The names of a disc are the characters the client named, under Rock Ridge and Joliet
// alike, whatever the daemon's locale: mkisofs is told what the names are stored in.
TEST_F(BurnJobsTest, NamesReadBackAlikeUnderRockRidgeAndJolietInEitherLocale) {
  struct Case {
    const char* locale;
    bool utf8;
    const char* rockRidge;  // the stored bytes of "über" and "Straße"
  };
  // The literals are split behind the hex escapes because b and e are hex digits: "\xfcb" would be
  // read as one longer escape. The four cases combine both locales with both ways to store names.
  for (const Case& k : {Case{"C.UTF-8", false, "\xfc" "ber/Stra\xdf" "e.txt"},
                        Case{"C", false, "\xfc" "ber/Stra\xdf" "e.txt"},
                        Case{"C.UTF-8", true, "\xc3\xbc" "ber/Stra\xc3\x9f" "e.txt"},
                        Case{"C", true, "\xc3\xbc" "ber/Stra\xc3\x9f" "e.txt"}}) {
    SCOPED_TRACE(std::string(k.locale) + (k.utf8 ? ", useUTF8" : ""));
    // The old server has to end before the next one starts on the same installation.
    server_.reset();
    startBurnServer(k.utf8 ? "useUTF8 = on\n" : "", kShortTimes, k.locale);
    inst_.simctl("takeout w1");
    inst_.simctl("insert w1 CD-R blank");
    // The upload is the same in each case, with Latin-1 letters percent-encoded. With useUTF8 on,
    // %FC is stored as the two bytes C3 BC.
    auto client = sessionWith("%FCber/Stra%DFe.txt", "names\n", {"setJoliet", "setCloseCD"});
    std::vector<std::string> reply = client->command("burnSession", 120);
    ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
    // Rock Ridge carries the stored bytes, so the name to ask for changes with useUTF8.
    EXPECT_EQ(extract(std::string("/") + k.rockRidge), "names\n") << shell("isoinfo -R -l -i '" + medium() + "'");
    // isoinfo converts Joliet names to Latin-1 itself, so one spelling fits all four cases.
    EXPECT_EQ(extract("/\xfc" "ber/Stra\xdf" "e.txt", "-J -j iso8859-1"), "names\n")
        << shell("isoinfo -J -j iso8859-1 -l -i '" + medium() + "'");
    // The next server starts on a spool without this connection's session.
    client.reset();
    // The session directory goes away some time after the connection closes, hence the polling
    // instead of a single look.
    ASSERT_TRUE(waitFor([&] { return fs::is_empty(inst_.spoolDir) || onlySessionDir().empty(); }));
  }
}

// A name mkisofs cannot write fails the job before a writer is reserved, by its name.
TEST_F(BurnJobsTest, NamesMkisofsWouldRefuseFailTheJobBeforeTheDiscIsTouched) {
  startBurnServer("useUTF8 = on\n", kShortTimes, "C.UTF-8");
  inst_.simctl("insert w1 CD-R blank");
  struct Case {
    const char* name;  // as sent: raw bytes beyond ASCII reach the name unchanged
    std::vector<std::string> options;
    const char* error;
  };
  // A lone FC byte and the overlong form C0 AF are not UTF-8. %FC, in contrast, is converted to
  // valid UTF-8 and stored as C3 BC, so there it is HFS that refuses. The last case has a harmless
  // file name but a bad volume ID. The errors show the bytes percent-encoded.
  const Case cases[] = {
      {"d/b\xfc" "cher.txt", {"setJoliet"}, "ERR not a UTF-8 file name: d/b%FCcher.txt"},
      {"ov\xc0\xaf" "er.txt", {"setJoliet"}, "ERR not a UTF-8 file name: ov%C0%AFer.txt"},
      {"%FCber.txt", {"setHFS"}, "ERR HFS cannot take the non-ASCII file name %C3%BCber.txt"},
      {"plain.txt", {"setJoliet", "setVolumeID v\xfc"}, "ERR not a UTF-8 volume ID"},
  };
  for (const Case& k : cases) {
    auto client = sessionWith(k.name, "x\n", k.options);
    std::vector<std::string> reply = client->command("burnSession", 60);
    EXPECT_EQ(ProtocolClient::last(reply), k.error) << joined(reply);
    // Without this line the job never got as far as holding a writer.
    EXPECT_EQ(indexOf(reply, "HINT writer reserved"), -1) << joined(reply);
  }
  // The one blank disc stayed in the drive through all the cases and still has no session.
  EXPECT_NE(inst_.simctl("sessions w1").find("sessions 0"), std::string::npos) << inst_.simctl("sessions w1");
  EXPECT_EQ(sessionsFile(), "") << "nothing was queued, so nothing failed on a writer";

  // Without UTF-8 names HFS takes them all, and Rock Ridge keeps the Latin-1 byte.
  server_.reset();
  // The locale stays UTF-8 and only useUTF8 is gone, so the names are now stored in Latin-1, one
  // byte for the letter.
  startBurnServer("", kShortTimes, "C.UTF-8");
  auto hfs = sessionWith("%FCber.txt", "hfs\n", {"setHFS", "setJoliet", "setCloseCD"});
  std::vector<std::string> reply = hfs->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_EQ(extract("/\xfc" "ber.txt"), "hfs\n");
  EXPECT_EQ(extract("/\xfc" "ber.txt", "-J -j iso8859-1"), "hfs\n");
}

}  // namespace

namespace {

// With imageOnTheFly off, mkisofs first writes the image to a file in the spool directory, and the
// disc is written from that file. The test follows the image's size and what is left of the file
// afterwards.
TEST_F(BurnJobsTest, ImageFileSessionIsWrittenFromTheWritersImage) {
  startBurnServer("imageOnTheFly = off\nremoveSessions = on\n");
  inst_.simctl("insert w1 CD-R blank");
  auto client = sessionWith("file.txt", "from the image file\n", {"setCloseCD"});
  std::vector<std::string> reply = client->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_GE(indexOf(reply, "HINT percentDone"), 0) << "mkisofs reports its progress while it writes the image";
  // The image's final size reaches the client in kilobytes, as on a DVD.
  int kbyte = indexOf(reply, "HINT KByte ");
  ASSERT_GE(kbyte, 0) << joined(reply);
  // The size has to be announced while the image is still in the making, before it is reported
  // ready.
  EXPECT_LT(kbyte, indexOf(reply, "HINT image ready")) << joined(reply);
  std::string disc = inst_.simctl("sessions w1");
  // " length " is 8 characters long, so the number of blocks starts 8 past the match.
  long long blocks = std::atoll(disc.c_str() + disc.find(" length ") + 8);
  // A block holds 2048 bytes, which is 2 KB: an image of 200 blocks is reported as 400.
  EXPECT_EQ(reply[static_cast<size_t>(kbyte)], "HINT KByte " + std::to_string(2 * blocks)) << disc;
  EXPECT_EQ(extract("/file.txt"), "from the image file\n");
  // The file itself remains, with size 0.
  EXPECT_EQ(fs::file_size(inst_.spoolDir + "/cdimage0.iso"), 0u) << "the image is emptied after the job";
  EXPECT_NE(sessionsFile().find(" S OK\n"), std::string::npos) << sessionsFile();
}

TEST_F(BurnJobsTest, SecondSessionImportsTheFirstAndAFullDiscIsClosed) {
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  auto first = sessionWith("first.txt", "one\n");
  // "multi" leaves the disc open, so that a further session can be added.
  ASSERT_EQ(ProtocolClient::last(first->command("burnSession multi", 120)), "OK cdrecord success") << server_->output();
  inst_.simctl("close w1");  // the disc was ejected when done
  auto second = sessionWith("second.txt", "two\n");
  std::vector<std::string> reply = second->command("burnSession multi", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  // A second session needs the numbers of the first from cdrecord -msinfo; this hint shows that
  // they were asked for.
  EXPECT_GE(indexOf(reply, "HINT msinfo "), 0) << joined(reply);
  long long start = lastSessionStart();
  // The first session begins at block 0, so a start above 0 proves that a second one exists.
  ASSERT_GT(start, 0) << inst_.simctl("sessions w1");
  // -T makes isoinfo read the directory tree at the start of the second session. first.txt can
  // appear in it only if mkisofs imported the first session.
  std::string listing = shell("isoinfo -R -l -T " + std::to_string(start) + " -i '" + medium() + "'");
  EXPECT_NE(listing.find("first.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("second.txt"), std::string::npos) << listing;
  // Reading the content shows that the imported entry still points to the data in the first
  // session.
  EXPECT_EQ(shell("isoinfo -R -T " + std::to_string(start) + " -i '" + medium() + "' -x /first.txt"), "one\n");

  // Too little room for one more session after this one: the disc is closed instead.
  inst_.simctl("takeout w1");
  inst_.simctl("insert w1 CD-R blank capacity=11500");
  auto third = sessionWith("third.txt", "three\n");
  reply = third->command("burnSession multi", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_GE(indexOf(reply, "HINT CD was closed"), 0) << joined(reply);
  // "multi" was asked for again, yet the simulator must report the disc as closed.
  EXPECT_NE(inst_.simctl("sessions w1").find("closed 1"), std::string::npos) << inst_.simctl("sessions w1");
}

// Uploads the same tone as WAV, MP3 and Ogg, which sends each format through its own decoder, and
// expects three audio tracks of nearly equal length.
TEST_F(BurnJobsTest, AudioSessionWritesOneTrackPerUpload) {
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  std::string dir = inst_.root + "/audio";
  fs::create_directories(dir);
  // Two seconds at 44.1 kHz, 16 bits, stereo, which is CD audio already; the other two files are
  // encoded from this one.
  shell("sox -q -n -r 44100 -c 2 -b 16 " + dir + "/tone.wav synth 2 sine 440");
  shell("lame --quiet " + dir + "/tone.wav " + dir + "/tone.mp3");
  shell("oggenc -Q -o " + dir + "/tone.ogg " + dir + "/tone.wav");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  ASSERT_EQ(finalOf(*client, "setDAO"), "OK ");
  for (const char* type : {"wav", "mp3", "ogg"}) {
    std::string bytes = fileContents(dir + "/tone." + type);
    ASSERT_FALSE(bytes.empty()) << type;
    // The line announces the exact number of bytes, and the raw data follows without any end mark,
    // so the count must match what is sent.
    client->sendLine(std::string("putTrack ") + type + " " + std::to_string(bytes.size()));
    client->sendBytes(bytes);
    ASSERT_EQ(ProtocolClient::last(client->readReply(60)), "OK file stored") << type;
  }
  std::vector<std::string> reply = client->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_EQ(indexOf(reply, "HINT making image"), -1) << "audio needs no image";
  std::string disc = inst_.simctl("sessions w1");
  int audioTracks = 0;
  // The simulator's listing names " audio" once for a track, so the matches are the tracks.
  for (size_t at = disc.find(" audio"); at != std::string::npos; at = disc.find(" audio", at + 1)) audioTracks++;
  EXPECT_EQ(audioTracks, 3) << disc;
  // Two seconds of sound are 150 blocks; the decoders may add a few frames.
  for (size_t at = disc.find(" length "); at != std::string::npos; at = disc.find(" length ", at + 1)) {
    long long length = std::atoll(disc.c_str() + at + 8);
    EXPECT_GE(length, 150) << disc;
    EXPECT_LE(length, 160) << disc;
  }
  EXPECT_NE(sessionsFile().find(" I OK\n"), std::string::npos) << sessionsFile();
}

// What sox measures of a burned audio track (CD audio: 44.1 kHz, 16 bits, stereo).
struct Sound {
  // Both channels report the same length, and the second measurement overwrites the first. The
  // value stays 0 when sox gives none, which fails the later comparison.
  double seconds = 0;
  double frequency[2] = {0, 0};  // of the left and the right channel
};

Sound measureCdAudio(const std::string& path) {
  Sound s;
  for (int channel = 0; channel < 2; channel++) {
    // The track file is raw samples without a header, so sox must be told rate, channels, width,
    // sign and byte order.
    std::string stat = shell("sox -t raw -r 44100 -c 2 -b 16 -e signed-integer -L '" + path + "' -n remix " +
                             std::to_string(channel + 1) + " stat");
    size_t at = stat.find("Length (seconds):");
    // The label has 17 characters; atof() skips the blanks behind it.
    if (at != std::string::npos) s.seconds = std::atof(stat.c_str() + at + 17);
    at = stat.find("Rough   frequency:");
    // The label, with its three inner blanks, has 18 characters.
    if (at != std::string::npos) s.frequency[channel] = std::atof(stat.c_str() + at + 18);
  }
  return s;
}

// Every track of an audio CD is CD audio, whatever rate and channels its Ogg file had.
TEST_F(BurnJobsTest, OggTracksOfOtherRatesKeepTheirLengthAndPitch) {
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  struct Case {
    int rate;
    int channels;
    double seconds;
  };
  // Unconverted samples would show at once: 48000 Hz data played at 44100 Hz turns 4.4 s into
  // about 4.8 s and 440 Hz into about 404 Hz, and mono data read as stereo halves 4.6 s to 2.3 s.
  // The last case needs no conversion.
  const Case cases[] = {{48000, 2, 4.4}, {44100, 1, 4.6}, {22050, 1, 3.0}, {44100, 2, 2.0}};
  std::string dir = inst_.root + "/ogg";
  fs::create_directories(dir);
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  for (const Case& c : cases) {
    std::string name = dir + "/" + std::to_string(c.rate) + "-" + std::to_string(c.channels);
    shell("sox -q -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 " + name +
          ".wav synth " + std::to_string(c.seconds) + " sine 440 gain -3");
    shell("oggenc -Q -o " + name + ".ogg " + name + ".wav");
    std::string bytes = fileContents(name + ".ogg");
    ASSERT_FALSE(bytes.empty()) << name;
    client->sendLine("putTrack ogg " + std::to_string(bytes.size()));
    client->sendBytes(bytes);
    ASSERT_EQ(ProtocolClient::last(client->readReply(60)), "OK file stored") << name;
  }
  std::vector<std::string> reply = client->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  for (size_t i = 0; i < std::size(cases); i++) {
    char track[32];
    // Track files are numbered from 1 in the order of the uploads, so case 0 is found in
    // audio-01.cdda.
    std::snprintf(track, sizeof track, "/audio-%02d.cdda", static_cast<int>(i + 1));
    Sound sound = measureCdAudio(inst_.simDir + "/w1" + track);
    // A track is padded to whole sectors of 1/75 s.
    EXPECT_NEAR(sound.seconds, cases[i].seconds, 0.03) << cases[i].rate << " Hz, " << cases[i].channels << " channels";
    for (double frequency : sound.frequency) {
      // 10 Hz leaves room for sox's rough estimate but not for a wrong rate, which would be off by
      // 36 Hz or more here.
      EXPECT_NEAR(frequency, 440, 10) << cases[i].rate << " Hz, " << cases[i].channels << " channels";
    }
  }
}

// Without a speed of the client's, audio and CD-RW are written at their own defaults.
TEST_F(BurnJobsTest, DefaultSpeedsFollowTheKindOfWrite) {
  // The three speeds differ, so the speed cdrecord names tells which setting was used.
  startBurnServer("defaultSpeed = 8\ndefaultSpeedAudio = 2\ndefaultSpeedCD-RW = 6\n");
  std::string dir = inst_.root + "/audio";
  fs::create_directories(dir);
  shell("sox -q -n -r 44100 -c 2 -b 16 " + dir + "/tone.wav synth 1 sine 440");
  std::string wav = fileContents(dir + "/tone.wav");
  struct Case {
    const char* disc;
    bool audio;
    const char* speed;  // as cdrecord starts to write
  };
  // The last case has both an audio session and a CD-RW, and expects 2.0: the audio default goes
  // before the one for CD-RW.
  for (const Case& k : {Case{"CD-R", false, "8.0"}, Case{"CD-RW", false, "6.0"}, Case{"CD-R", true, "2.0"},
                        Case{"CD-RW", true, "2.0"}}) {
    SCOPED_TRACE(std::string(k.disc) + (k.audio ? " audio" : " data"));
    inst_.simctl("takeout w1");
    inst_.simctl(std::string("insert w1 ") + k.disc + " blank");
    auto client = connect();
    ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
    // This brings cdrecord's own lines to the client with the prefix CDRECORD; the speed is read
    // from them.
    ASSERT_EQ(finalOf(*client, "setShowCdrecord"), "OK ");
    if (k.audio) {
      client->sendLine("putTrack wav " + std::to_string(wav.size()));
      client->sendBytes(wav);
      ASSERT_EQ(ProtocolClient::last(client->readReply(60)), "OK file stored");
    } else {
      // The content does not matter here, only that the session is a data session.
      ASSERT_EQ(putFile(*client, "d.txt", "d\n"), "OK file stored");
    }
    std::vector<std::string> reply = client->command("burnSession", 120);
    ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply);
    EXPECT_GE(indexOf(reply, std::string("CDRECORD Starting to write CD/DVD at speed   ") + k.speed), 0) << joined(reply);
  }
  // Blanking is for CD-RW only.
  inst_.simctl("takeout w1");
  inst_.simctl("insert w1 CD-RW written");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "setShowCdrecord"), "OK ");
  std::vector<std::string> reply = client->command("blank fast", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply);
  // Blanking takes the CD-RW speed as well, not the general default of 8.
  EXPECT_GE(indexOf(reply, "CDRECORD Starting to write CD/DVD at speed   6.0"), 0) << joined(reply);
}

// Burns three copies in one job while the test plays the person who changes the discs. Between two
// copies the written disc is put back once, and it must be refused.
TEST_F(BurnJobsTest, CopiesGoOntoFreshDiscsAndTheWrittenOneIsRefused) {
  startBurnServer("maxCopies = 3\n");
  inst_.simctl("insert w1 CD-R blank");
  auto client = sessionWith("copy.txt", "copied\n", {"setCopies 3", "setCloseCD"});
  // Sent without waiting for the final reply, because the discs have to be changed while the job
  // runs.
  client->sendLine("burnSession");
  std::vector<std::string> seen;
  std::vector<std::string> discs;
  for (int copy = 1; copy <= 3; copy++) {
    ASSERT_TRUE(readUntil(*client, "HINT cdrecord started", &seen, 60)) << joined(seen) << server_->output();
    // After a copy that is not the last the job asks for a disc again with a new reservation; the
    // third ends with OK.
    ASSERT_TRUE(readUntil(*client, copy < 3 ? "HINT writer reserved" : "OK", &seen, 60)) << joined(seen);
    // The disc is read before the takeout below removes it, so each copy is checked by itself.
    discs.push_back(extract("/copy.txt"));
    if (copy == 3) break;
    // The written disc back in: it is pushed out again, then a blank one goes in.
    inst_.simctl("close w1");
    ASSERT_TRUE(readUntil(*client, "HINT not empty -> eject", &seen, 30)) << joined(seen);
    // The hint may come before the drive has acted, so the test waits for the open tray before it
    // takes the disc out.
    ASSERT_TRUE(waitFor([&] { return inst_.simctl("show w1").find("tray=open") != std::string::npos; }));
    inst_.simctl("takeout w1");
    inst_.simctl("insert w1 CD-R blank");
  }
  EXPECT_EQ(seen.back(), "OK cdrecord success") << joined(seen);
  EXPECT_EQ(discs, std::vector<std::string>(3, "copied\n"));
  std::string history = sessionsFile();
  int lines = 0;
  // Each copy gets a history line of its own, so one job leaves three.
  for (size_t at = history.find(" S OK\n"); at != std::string::npos; at = history.find(" S OK\n", at + 1)) lines++;
  EXPECT_EQ(lines, 3) << history;
}

TEST_F(BurnJobsTest, BlankingLeavesABlankDiscAndAnUnknownTypeFails) {
  startBurnServer();
  inst_.simctl("insert w1 CD-RW written");
  for (const char* type : {"fast", "all"}) {
    auto client = connect();
    std::vector<std::string> reply = client->command(std::string("blank ") + type, 120);
    ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << type << joined(reply) << server_->output();
    EXPECT_NE(inst_.simctl("sessions w1").find("sessions 0"), std::string::npos) << inst_.simctl("sessions w1");
    // A written disc goes in for the next round: the second type needs something to blank, and the
    // one left after the loop must survive the unknown type.
    inst_.simctl("takeout w1");
    inst_.simctl("insert w1 CD-RW written");
  }
  auto client = connect();
  std::vector<std::string> reply = client->command("blank everything", 60);
  // cdrecord prints its list of types when it does not know one; the client gets the list as HINT
  // lines and then this error.
  EXPECT_EQ(ProtocolClient::last(reply), "ERR unknown blank type") << joined(reply);
  EXPECT_GE(indexOf(reply, "HINT "), 0) << "cdrecord's list of types reaches the client";
  EXPECT_EQ(inst_.simctl("sessions w1").find("sessions 0"), std::string::npos) << "nothing was blanked";
}

}  // namespace

namespace {

// Tests that need real disc keys skip themselves when the verify tool is missing from the build
// directory or not executable.
bool verifyDummyBuilt() { return ::access((TestInstallation::buildBinDir() + "/TRVverify-dummy").c_str(), X_OK) == 0; }

// The medium checks answer with their coded lines while the job waits, and the
// relaxing commands take a refused disc on the next look.
TEST_F(BurnJobsTest, MediumChecksRefuseWithCodesAndRelaxingCommandsTakeTheDisc) {
  // A verify tool that cannot read any disc.
  fs::remove(inst_.homeDir + "/bin/TRVverify-dummy");
  writeAll(inst_.homeDir + "/bin/TRVverify-dummy", "#!/bin/sh\nexit 1\n", 0755);
  // Named here, so startBurnServer() does not add its own line that turns the check off.
  startBurnServer("writeProtection = on\n");
  std::vector<std::string> seen;

  // A CD-R where a CD-RW is wanted.
  inst_.simctl("insert w1 CD-R blank");
  auto wrong = sessionWith("a.txt", "a\n", {"setMedium CD-RW"});
  wrong->sendLine("burnSession");
  // readUntil() gathers the lines it passes in seen and stops with the matching line as the last
  // one, which is why seen.back() is checked below.
  ASSERT_TRUE(readUntil(*wrong, "901 CD-RW expected, CD-R found -> eject", &seen)) << joined(seen) << server_->output();
  // Besides the readable sentence there is a bare line with the code and the type found, for
  // programs to read.
  EXPECT_TRUE(contains(seen, "901 CD-R")) << joined(seen);
  // The job keeps looking for a better disc after a refusal, so it has to be cancelled to end.
  wrong->sendLine("cancel");
  ASSERT_TRUE(readUntil(*wrong, "ERR", &seen)) << joined(seen);
  EXPECT_EQ(seen.back(), "ERR reservation cancelled");
  wrong.reset();

  // A rewritable CD is what a request for CD-RW gets, and serves a request for CD-R too.
  for (const char* wanted : {"CD-RW", "CD-R"}) {
    inst_.simctl("takeout w1");
    inst_.simctl("insert w1 CD-RW blank");
    auto rw = sessionWith("rw.txt", "rw\n", {std::string("setMedium ") + wanted, "setCloseCD"});
    // The disc is a CD-RW in both rounds, so no refusal may come and the plain reply is enough.
    std::vector<std::string> reply = rw->command("burnSession", 60);
    EXPECT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << wanted << joined(reply);
  }

  // A blank disc refused, then accepted.
  inst_.simctl("takeout w1");
  inst_.simctl("insert w1 CD-R blank");
  seen.clear();
  auto empty = sessionWith("b.txt", "b\n", {"setRejectEmptyCD", "setCloseCD"});
  empty->sendLine("burnSession");
  ASSERT_TRUE(readUntil(*empty, "902 medium is blank -> eject", &seen)) << joined(seen);
  // Sent while the job waits. The same blank disc stays in use, and the job takes it at a later
  // look into the drive without a new burnSession.
  empty->sendLine("setAcceptEmptyCD");
  ASSERT_TRUE(readUntil(*empty, "OK", &seen, 60)) << joined(seen);
  EXPECT_EQ(seen.back(), "OK cdrecord success") << joined(seen);

  // A written disc whose header cannot be read is refused: the check fails closed.
  inst_.simctl("close w1");
  // Emptied so that the lines printed on failure belong to this job alone.
  seen.clear();
  auto unreadable = sessionWith("c.txt", "c\n");
  unreadable->sendLine("burnSession");
  ASSERT_TRUE(readUntil(*unreadable, "905 ", &seen)) << joined(seen);
  // No key is quoted in the line because none could be read; where one was read, the line names
  // it.
  EXPECT_EQ(seen.back(), "905 invalid user ID -> eject");
  unreadable->sendLine("cancel");
  ASSERT_TRUE(readUntil(*unreadable, "ERR", &seen)) << joined(seen);
  EXPECT_EQ(seen.back(), "ERR reservation cancelled");
}

TEST_F(BurnJobsTest, DiscKeysDecideWhoMayAddASession) {
  if (!verifyDummyBuilt()) GTEST_SKIP() << "TRVverify-dummy not built";
  // The checks need the verify tool, so they are switched on here against the fixture's default.
  startBurnServer("writeProtection = on\n");
  inst_.simctl("insert w1 CD-R blank");
  // A key with a blank and a letter beyond ASCII, escaped as every argument is.
  auto owner = sessionWith("mine.txt", "mine\n", {"setWriteProtection a%20b%fc"});
  // "multi" keeps the disc open; otherwise there would be no later session for the key to guard.
  ASSERT_EQ(ProtocolClient::last(owner->command("burnSession multi", 60)), "OK cdrecord success") << server_->output();
  // The disc comes out after the burn; closing the tray offers the same disc to the next job.
  inst_.simctl("close w1");

  std::vector<std::string> seen;
  auto other = sessionWith("theirs.txt", "theirs\n", {"setAcceptKey B"});
  other->sendLine("burnSession multi");
  ASSERT_TRUE(readUntil(*other, "905 ", &seen)) << joined(seen) << server_->output();
  // a%20b%fc was decoded when it was set, so the key is shown with a real blank and the single
  // byte FC.
  EXPECT_EQ(seen.back(), "905 invalid user ID \"a b\xfc\" -> eject");
  // The line before the refusal gives the bare key under its own code, without quotes or further
  // text.
  EXPECT_EQ(seen[seen.size() - 2], "903 a b\xfc");
  // The answer during the wait is decoded like the command outside it: the raw
  // form is another key, the escaped one unlocks the disc.
  other->sendLine("setAcceptKey a%20b");
  // "a b" is only the beginning of the key. The job must look at the disc again and refuse it
  // again, so matching a part is not enough.
  ASSERT_TRUE(readUntil(*other, "905 ", &seen)) << joined(seen);
  other->sendLine("setAcceptKey a%20b%fc");
  ASSERT_TRUE(readUntil(*other, "OK", &seen, 60)) << joined(seen);
  EXPECT_EQ(seen.back(), "OK cdrecord success");

  // A disc written without a key, under setRejectWithoutUserID.
  inst_.simctl("takeout w1");
  inst_.simctl("insert w1 CD-R blank");
  // No key is set in this session, so the disc it leaves open carries none.
  auto plain = sessionWith("plain.txt", "plain\n");
  ASSERT_EQ(ProtocolClient::last(plain->command("burnSession multi", 60)), "OK cdrecord success");
  inst_.simctl("close w1");
  seen.clear();
  auto strict = sessionWith("strict.txt", "strict\n", {"setRejectWithoutUserID"});
  strict->sendLine("burnSession multi");
  ASSERT_TRUE(readUntil(*strict, "904 ", &seen)) << joined(seen);
  EXPECT_EQ(seen.back(), "904 no user ID -> eject");
  // Withdraws the demand during the wait; the same disc is then accepted without a key.
  strict->sendLine("setAcceptWithoutUserID");
  ASSERT_TRUE(readUntil(*strict, "OK", &seen, 60)) << joined(seen);
  EXPECT_EQ(seen.back(), "OK cdrecord success");
}

TEST_F(BurnJobsTest, WaitersSeeTheirRankAndCancelInEitherWait) {
  startBurnServer("showUsers = on\n");
  std::vector<std::string> holderLines;
  auto holder = sessionWith("h.txt", "h\n");
  holder->sendLine("burnSession");
  // No disc was inserted, so the holder keeps its reservation and waits, which leaves the next
  // client to queue.
  ASSERT_TRUE(readUntil(*holder, "HINT writer reserved", &holderLines)) << joined(holderLines) << server_->output();
  // The reservation message names the writer and the minutes.
  EXPECT_TRUE(contains(holderLines, "INFO The CD-writer No. 1 (PLEXTOR CD-R   PX-W1210A 1.10) was reserved for 10 minutes."))
      << joined(holderLines);

  std::vector<std::string> waiterLines;
  auto waiter = sessionWith("w.txt", "w\n");
  waiter->sendLine("burnSession");
  ASSERT_TRUE(readUntil(*waiter, "HINT rank 1", &waiterLines)) << joined(waiterLines);
  // The status line starts with 199 and the number of the writer.
  ASSERT_TRUE(readUntil(*waiter, "199 1 ", &waiterLines)) << joined(waiterLines);
  EXPECT_NE(waiterLines.back().find(" reserved by "), std::string::npos) << waiterLines.back();
  // A second line within 3 seconds shows that the first was not a single report.
  ASSERT_TRUE(readUntil(*waiter, "199 1 ", &waiterLines, 3)) << "status lines come every second";
  waiter->sendLine("cancel");
  ASSERT_TRUE(readUntil(*waiter, "ERR", &waiterLines)) << joined(waiterLines);
  // The text differs from the holder's below, because this client was cancelled while it queued
  // and not while it held the writer.
  EXPECT_EQ(waiterLines.back(), "ERR waiting for writer cancelled");

  holder->sendLine("cancel");
  ASSERT_TRUE(readUntil(*holder, "ERR", &holderLines)) << joined(holderLines);
  EXPECT_EQ(holderLines.back(), "ERR reservation cancelled");
  // Both keys are gone: a third client gets the writer at once.
  inst_.simctl("insert w1 CD-R blank");
  // Inserted only now, when both earlier jobs are over, so the disc cannot have gone to either of
  // them.
  auto third = sessionWith("t.txt", "t\n");
  std::vector<std::string> reply = third->command("burnSession", 60);
  EXPECT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply);
  // A rank would mean that a cancelled job still stood in the queue.
  EXPECT_EQ(indexOf(reply, "HINT rank"), -1) << joined(reply);
}

// Lets a reservation of 3 seconds run out with no disc inserted, and checks the tray at both ends:
// open for the user at the start, closed again after the timeout.
TEST_F(BurnJobsTest, ReservationTimesOutWithTheTrayLoaded) {
  startBurnServer("ejectOnReservation = on\n", "reservationSeconds=3,mediumPoll=1,silence=4");
  auto client = sessionWith("x.txt", "x\n");
  client->sendLine("burnSession");
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(*client, "HINT writer reserved", &seen)) << joined(seen);
  EXPECT_NE(inst_.simctl("show w1").find("tray=open"), std::string::npos) << "the tray opens for the disc";
  ASSERT_TRUE(readUntil(*client, "ERR", &seen, 30)) << joined(seen);
  EXPECT_EQ(seen.back(), "ERR reservation timeout");
  EXPECT_NE(inst_.simctl("show w1").find("tray=closed"), std::string::npos) << inst_.simctl("show w1");
}

TEST_F(BurnJobsTest, OfflineJobsFinishWithoutTheClient) {
  startBurnServer();
  // Offline from the start: the reply comes at once, the disc later.
  auto early = sessionWith("early.txt", "early\n", {"setCloseCD"});
  // This form detaches the job at once, so OK arrives although there is no disc in the drive yet.
  std::vector<std::string> reply = early->command("burnSession --reserveWriterOffline", 30);
  EXPECT_EQ(ProtocolClient::last(reply), "OK reserving and burning offline") << joined(reply);
  // The connection ends before the disc comes, so the session's files must stay until the job has
  // burned them.
  early.reset();
  inst_.simctl("insert w1 CD-R blank");
  // With no client left to receive a reply, the history file is where the end of the job shows.
  ASSERT_TRUE(waitFor([&] { return sessionsFile().find(" S OK\n") != std::string::npos; }, 30))
      << sessionsFile() << server_->output();
  EXPECT_EQ(extract("/early.txt"), "early\n");

  // Offline during the wait for a disc.
  inst_.simctl("takeout w1");
  auto late = sessionWith("late.txt", "late\n", {"setCloseCD"});
  late->sendLine("burnSession");
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(*late, "HINT writer reserved", &seen)) << joined(seen);
  // Detaches a job that already holds the writer and would otherwise end with its connection.
  late->sendLine("setBurnOffline");
  late->close();
  // Gives the server time to notice the closed connection before the disc goes in, so that the
  // burn really runs without a client.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  inst_.simctl("insert w1 CD-R blank");
  // While the burn is still going on, extract() returns something else, so it is repeated until
  // the content is right.
  ASSERT_TRUE(waitFor([&] { return extract("/late.txt") == "late\n"; }, 30)) << server_->output();
  ASSERT_TRUE(waitFor([&] {
    // The first and the last match differ only when there are at least two lines, one for each of
    // the two offline jobs.
    std::string h = sessionsFile();
    return h.find(" S OK\n") != h.rfind(" S OK\n");
  }, 30)) << sessionsFile();
}

// An offline job answers before its OK whatever can fail before a writer is reserved;
// what fails later goes to the history and the failure mail.
TEST_F(BurnJobsTest, OfflineReservationAnswersWhatFailsFirstAndRecordsWhatFailsLater) {
  std::string record = inst_.root + "/mail.record";
  writeAll(inst_.binDir + "/mail", "#!/bin/sh\ncat > " + record + "\n", 0755);
  // With 0 for CD-RW this writer does not qualify for a CD-RW job, which is the first of the
  // failures answered at once.
  startBurnServer("device.PLEXTORCD-RPX-W1210A-1.CD-RW = 0\neMailOnError = admin@example.org\n",
                  "reservationSeconds=2,mediumPoll=1");
  auto noWriter = sessionWith("a.txt", "a\n", {"setMedium CD-RW"});
  std::vector<std::string> reply = noWriter->command("burnSession --reserveWriterOffline", 30);
  // The whole reply is compared, so no OK and no hint may come before the error.
  EXPECT_EQ(reply, (std::vector<std::string>{"ERR No 1x CD-RW writer available!"}));
  auto empty = connect();
  ASSERT_EQ(finalOf(*empty, "newSession"), "OK ");
  reply = empty->command("burnSession --reserveWriterOffline", 30);
  EXPECT_EQ(reply, (std::vector<std::string>{"ERR empty session"}));
  // Both failures were told to a client that was still there, so neither belongs in the history.
  EXPECT_EQ(sessionsFile(), "");

  // No disc comes: the reservation times out while nobody listens.
  auto late = sessionWith("b.txt", "b\n");
  // This job passes the early checks, so it is answered with OK; the missing disc shows only
  // afterwards.
  EXPECT_EQ(ProtocolClient::last(late->command("burnSession --reserveWriterOffline", 30)),
            "OK reserving and burning offline");
  late.reset();
  // The history file joins the words of the result with an underscore, while the mail below has
  // them with a blank.
  ASSERT_TRUE(waitFor([&] { return sessionsFile().find(" S reservation_timeout\n") != std::string::npos; }, 30))
      << sessionsFile() << server_->output();
  ASSERT_TRUE(waitFor([&] { return fileContents(record).find(" S reservation timeout\n") != std::string::npos; }))
      << fileContents(record);
}

TEST_F(BurnJobsTest, TwoWritersBurnInParallel) {
  inst_.simctl("add w1 cdwriter");
  // Both drives are set up before the server starts; the second needs an address of its own.
  inst_.simctl("add w2 cdwriter address=0,1,0");
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  inst_.simctl("insert w2 CD-R blank");
  // Each write stops for a while, so that the two writes overlap whoever comes first.
  inst_.simctl("fault w1 hang=write:3");
  inst_.simctl("fault w2 hang=write:3");
  // Each file has its own letter, so the content tells which session went onto which disc.
  auto a = sessionWith("a.txt", std::string(2000000, 'a'), {"setCloseCD"});
  auto b = sessionWith("b.txt", std::string(2000000, 'b'), {"setCloseCD"});
  // Ready before the writes start, so that it asks while both still write.
  auto third = sessionWith("c.txt", "c\n");
  a->sendLine("burnSession");
  b->sendLine("burnSession");
  std::vector<std::string> ra;
  std::vector<std::string> rb;
  // The first progress line: cdrecord writes, and the writer's state says so.
  ASSERT_TRUE(readUntil(*a, "HINT Track 01: ", &ra, 60)) << joined(ra) << server_->output();
  // Once both clients have seen a track line, both writes have begun, and the faults keep them
  // going for a while.
  ASSERT_TRUE(readUntil(*b, "HINT Track 01: ", &rb, 60)) << joined(rb) << server_->output();
  // A third client waits for both, and the status lines it gets show both writing.
  third->sendLine("burnSession");
  std::vector<std::string> rc;
  // The lines come in the order of the writers, so when the one of writer 2 arrives, the line
  // before it is that of writer 1.
  ASSERT_TRUE(readUntil(*third, "199 2 ", &rc, 30)) << joined(rc);
  EXPECT_NE(rc[rc.size() - 2].find(" writing "), std::string::npos) << joined(rc);
  EXPECT_NE(rc.back().find(" writing "), std::string::npos) << joined(rc);
  third->sendLine("cancel");
  // readUntil() has already taken the first lines of both replies; the rest is appended to keep
  // each reply complete.
  for (const std::string& l : a->readReply(120)) ra.push_back(l);
  for (const std::string& l : b->readReply(120)) rb.push_back(l);
  EXPECT_EQ(ProtocolClient::last(ra), "OK cdrecord success") << joined(ra);
  EXPECT_EQ(ProtocolClient::last(rb), "OK cdrecord success") << joined(rb);
  // Which job gets which writer is not fixed, so both names are tried on each disc and the results
  // joined. The one that is absent must add nothing, or the size would exceed 2000000.
  std::string discA = extract("/a.txt", "-R", "w1") + extract("/b.txt", "-R", "w1");
  std::string discB = extract("/a.txt", "-R", "w2") + extract("/b.txt", "-R", "w2");
  EXPECT_EQ(discA.size(), 2000000u) << "each disc holds one of the two sessions" << joined(ra) << joined(rb)
                                   << server_->output();
  EXPECT_EQ(discB.size(), 2000000u);
  // Equal sizes alone would also fit the same session written twice.
  EXPECT_NE(discA, discB);
}

}  // namespace

namespace {

// The last line of `text` that is not empty.
std::string lastLine(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  // For "a\nbc\n\n" end is 3 and start is 1, so two characters from position 2 are taken: "bc". A
  // text of one line has no newline before it and begins at 0.
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST_F(BurnJobsTest, WriteErrorEndsTheJobWithHistoryMailAndAFreeWriter) {
  std::string record = inst_.root + "/mail.record";
  writeAll(inst_.binDir + "/mail",
           "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".args\ncat > " + record +
               ".input\n",
           0755);
  startBurnServer("eMailOnError = admin@example.org\n");
  inst_.simctl("insert w1 CD-R blank");
  inst_.simctl("fault w1 writeError=40");
  auto client = sessionWith("big.bin", patternBytes(400000, 9), {"setCloseCD"});
  std::vector<std::string> reply = client->command("burnSession", 60);
  std::string error = ProtocolClient::last(reply);
  ASSERT_EQ(error.rfind("ERR ", 0), 0u) << joined(reply);
  // Drops "ERR ". The text comes from cdrecord's report, so the test does not fix it but checks
  // that the history, the disc list and the mail all carry the same one.
  std::string text = error.substr(4);
  EXPECT_NE(text, "unknown cdrecord error") << "cdrecord named the failed command";
  std::string word = text;
  // The log files store a text as one word with underscores for blanks.
  std::replace(word.begin(), word.end(), ' ', '_');
  // Takes as many characters from the end as the word and the 3 of " S " need, so the line must
  // end with exactly this result.
  EXPECT_EQ(lastLine(sessionsFile()).substr(lastLine(sessionsFile()).size() - word.size() - 3), " S " + word)
      << sessionsFile();
  EXPECT_EQ(lastLine(cdinfosFile()).substr(lastLine(cdinfosFile()).size() - word.size()), word) << cdinfosFile();
  // The subject is one argument and the address comes last.
  EXPECT_EQ(fileContents(record + ".args"), "-s\nCD-Writer-Error\nadmin@example.org\n");
  std::string mailed = fileContents(record + ".input");
  // Unlike the log files, the mail has the text with its blanks.
  EXPECT_NE(mailed.find(" S " + text + "\n"), std::string::npos) << mailed;
  EXPECT_NE(inst_.simctl("show w1").find("tray=open"), std::string::npos) << "the failed disc is ejected";

  // The fault belongs to the drive and not to the disc, so it must be cleared before the next job
  // can succeed.
  inst_.simctl("fault w1 clear");
  inst_.simctl("takeout w1");
  inst_.simctl("insert w1 CD-R blank");
  auto next = sessionWith("next.txt", "next\n", {"setCloseCD"});
  reply = next->command("burnSession", 60);
  EXPECT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply);
  EXPECT_EQ(indexOf(reply, "HINT rank"), -1) << "the writer was given back";
}

// Closes the connection in the middle of a write. The burn must go on to a complete disc, and the
// writer must be free for the next client.
TEST_F(BurnJobsTest, ClientLeavingMidBurnLeavesAFinishedJobAndAFreeWriter) {
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  // Slows the write, so that it is still running when the client leaves.
  inst_.simctl("fault w1 slow=20");
  auto client = sessionWith("long.bin", patternBytes(6000000, 5), {"setCloseCD"});
  client->sendLine("burnSession");
  std::vector<std::string> seen;
  // A track line means that cdrecord is already writing; leaving earlier would test another phase
  // of the job.
  ASSERT_TRUE(readUntil(*client, "HINT Track 01: ", &seen, 60)) << joined(seen);
  client->close();
  // The line is written when the job ends, and no client is left to tell, so the file is polled.
  ASSERT_TRUE(waitFor([&] { return !sessionsFile().empty(); }, 60)) << server_->output();
  EXPECT_NE(sessionsFile().find(" S OK\n"), std::string::npos) << sessionsFile();
  inst_.simctl("fault w1 clear");
  inst_.simctl("close w1");
  std::string disc = inst_.simctl("sessions w1");
  // One session on the disc shows that the write was carried to its end and not cut off.
  EXPECT_NE(disc.find("sessions 1"), std::string::npos) << disc;
  inst_.simctl("takeout w1");
  inst_.simctl("insert w1 CD-R blank");
  auto next = sessionWith("next.txt", "next\n", {"setCloseCD"});
  std::vector<std::string> reply = next->command("burnSession", 60);
  EXPECT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply);
}

TEST_F(BurnJobsTest, HangingToolsEndTheJobWithTheirTimeout) {
  // A hung probe is met again by the clean-up's looks into the drive: short silences.
  startBurnServer("", "reservationSeconds=30,mediumPoll=1,silence=2,fixatingTicks=3,writeSilence=20");
  struct Case {
    const char* fault;
    const char* after;  // a line that comes before the hang
  };
  // The first fault hangs cdrecord after the data is written, the second already when the job
  // looks into the drive; both must give the same error.
  for (const Case& k : {Case{"hang=fixate", "HINT fixating"}, Case{"hang=probe", "HINT writer reserved"}}) {
    inst_.simctl("takeout w1");
    inst_.simctl("insert w1 CD-R blank");
    inst_.simctl(std::string("fault w1 ") + k.fault);
    auto client = sessionWith("h.txt", "h\n", {"setCloseCD"});
    std::vector<std::string> reply = client->command("burnSession", 60);
    EXPECT_EQ(ProtocolClient::last(reply), "ERR cdrecord timeout") << k.fault << joined(reply);
    // Finding this line shows that the job had reached the intended stage before it hung.
    int before = indexOf(reply, k.after);
    EXPECT_GE(before, 0) << k.fault << joined(reply);
    if (std::string(k.fault) == "hang=fixate") {
      // indexOf() gives the first progress line, and for this tiny file it must come after
      // fixating began: progress then advances with the time although cdrecord says nothing.
      EXPECT_GT(indexOf(reply, "HINT percentDone"), before) << "silent fixating seconds are counted" << joined(reply);
    }
    // The hang would otherwise last into the next round, whose own fault is meant to act alone.
    inst_.simctl("fault w1 clear");
  }
}

TEST_F(BurnJobsTest, HistorySurvivesARestart) {
  startBurnServer("historyLength = 10\n", "reservationSeconds=2,mediumPoll=1");
  inst_.simctl("insert w1 CD-R blank");
  auto client = sessionWith("h.txt", "h\n", {"setCloseCD"});
  ASSERT_EQ(ProtocolClient::last(client->command("burnSession", 60)), "OK cdrecord success");
  client.reset();
  // One failure after the success, so that the counters tell the two apart.
  auto failing = sessionWith("f.txt", "f\n", {"setCloseCD"});
  failing->command("burnSession", 30);  // the tray is open: no disc until the deadline
  failing.reset();
  // The old process must end before another one starts on the same installation; the history
  // reaches the new one through the file only.
  server_.reset();
  server_ = std::make_unique<ServerProcess>(inst_);
  ASSERT_TRUE(server_->listening()) << server_->output();
  std::string status = shell("curl -s --max-time 20 http://127.0.0.1:" + std::to_string(inst_.port) + "/status.json");
  // The new process has burned nothing itself, so its own count starts at 0.
  EXPECT_NE(status.find("\"sessionsSinceStart\": 0,"), std::string::npos) << status;
  // Two jobs ran but the total is 1: the reservation that timed out is not counted as a session.
  EXPECT_NE(status.find("\"sessionsTotal\": 1,"), std::string::npos) << status;
  size_t ok = status.find("\"result\": \"OK\"");
  size_t failed = status.find("\"result\": \"reservation timeout\"");
  EXPECT_NE(ok, std::string::npos) << status;
  EXPECT_NE(failed, std::string::npos) << "the history file's underscores are blanks again\n" << status;
  // Both are positions in the JSON text, so the smaller one belongs to the entry that is listed
  // first.
  EXPECT_LT(failed, ok) << "newest first";
}

}  // namespace

namespace {

// Gives a file, a volume ID and a boot image texts that begin with a dash, and checks on the
// finished disc that mkisofs took them as values and not as options.
TEST_F(BurnJobsTest, UserTextsNeverBecomeOptionsOfMkisofs) {
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  auto client = sessionWith("-boot.img", std::string(2048 * 4, 'b'),
                            {"setVolumeID -o%20x%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4%c3%a4",
                             "setBootImage -boot.img", "setCloseCD"});
  std::vector<std::string> reply = client->command("burnSession", 60);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  std::string info = shell("isoinfo -d -i '" + medium() + "'");
  size_t at = info.find("Volume id: ");
  ASSERT_NE(at, std::string::npos) << info;
  // "Volume id: " has 11 characters; the value runs from there to the end of the line.
  std::string volume = info.substr(at + 11, info.find('\n', at) - at - 11);
  // 32 bytes at most, cut between two characters, the dash replaced.
  EXPECT_EQ(volume.rfind("_o x\xc3\xa4", 0), 0u) << volume;
  EXPECT_LE(volume.size(), 32u);
  // The value is four ASCII bytes followed by letters of two bytes each, so an odd size would mean
  // that a letter was cut in half.
  EXPECT_EQ(volume.size() % 2, 0u) << "no half of a two-byte character: " << volume;
  EXPECT_NE(info.find("El Torito"), std::string::npos) << "the boot image named -boot.img was taken as one\n" << info;
}

TEST_F(BurnJobsTest, MkisofsFailingOnTheFlyFailsTheWrite) {
  // A mkisofs that measures correctly but fails after writing the whole image.
  writeAll(inst_.root + "/mkisofs-failing",
           "#!/bin/sh\ncase \"$1\" in -print-size|-version) exec /usr/bin/mkisofs \"$@\";; esac\n/usr/bin/mkisofs \"$@\"\nexit 3\n",
           0755);
  // create_symlink() fails when the name is taken, so the old entry has to go first.
  fs::remove(inst_.homeDir + "/bin/mkisofs");
  fs::create_symlink(inst_.root + "/mkisofs-failing", inst_.homeDir + "/bin/mkisofs");
  startBurnServer();
  inst_.simctl("insert w1 CD-R blank");
  auto client = sessionWith("x.txt", "x\n", {"setCloseCD"});
  std::vector<std::string> reply = client->command("burnSession", 60);
  // cdrecord received the complete image through the pipe, so only the exit status of mkisofs,
  // here 3, tells that something went wrong. The job must report that and not cdrecord's success.
  EXPECT_EQ(ProtocolClient::last(reply), "ERR can't make CD-image") << joined(reply) << server_->output();
  // The script passes -print-size on to the real program, so the job gets beyond measuring and
  // fails during the write itself.
  EXPECT_GE(indexOf(reply, "HINT cdrecord started"), 0) << "the size run succeeded" << joined(reply);
  EXPECT_NE(lastLine(sessionsFile()).find(" S can't_make_CD-image"), std::string::npos) << sessionsFile();
}

}  // namespace

namespace {

// Lines no ordinary fault produces end the write with their own texts; the tray
// report of a verbose probe does not disturb a burn.
TEST_F(BurnJobsTest, DriveConditionsEndTheWriteWithTheirTexts) {
  startBurnServer();
  struct Case {
    const char* fault;
    const char* reply;
  };
  // The first two conditions must end the job, each with its own text; the third adds lines to the
  // output that must not be mistaken for an error.
  for (const Case& k : {Case{"reload=1", "ERR Hardware error. Try again!"},
                        Case{"highSpeed=1", "ERR Trying to use high speed medium on low speed writer."},
                        Case{"modeSense=1", "OK cdrecord success"}}) {
    inst_.simctl("takeout w1");
    inst_.simctl("insert w1 CD-R blank");
    inst_.simctl(std::string("fault w1 ") + k.fault);
    auto client = sessionWith("d.txt", "d\n", {"setCloseCD"});
    std::vector<std::string> reply = client->command("burnSession", 60);
    EXPECT_EQ(ProtocolClient::last(reply), k.reply) << k.fault << joined(reply);
    // Cleared in each round, so that no case runs with the fault of the one before.
    inst_.simctl("fault w1 clear");
  }
}

}  // namespace

namespace {

// cdrecord -msinfo may say other things before its numbers; a written disc that gives
// no numbers is no disc to build an image for block 0 for.
TEST_F(BurnJobsTest, MultisessionNumbersAreFoundAfterWarningsOrTheJobFails) {
  if (!verifyDummyBuilt()) GTEST_SKIP() << "TRVverify-dummy not built";
  // The target of the link is read before the link is removed, because the script that takes its
  // place has to call the real program.
  std::string dummy = fs::read_symlink(inst_.homeDir + "/bin/cdrecord-dummy").string();
  fs::remove(inst_.homeDir + "/bin/cdrecord-dummy");
  std::string switchFile = inst_.root + "/msinfo-numbers";
  // For -msinfo the script prints two warnings first. Without the switch file it then ends with
  // status 0 and no numbers; with it, the real program follows and adds them. Other calls go
  // straight through.
  writeAll(inst_.homeDir + "/bin/cdrecord-dummy",
           "#!/bin/sh\ncase \" $* \" in *\" -msinfo \"*)\n"
           "  echo 'cdrecord: Warning: Running on Linux-6.1'\n"
           "  echo 'cdrecord: Insufficient permissions, try running as root.'\n"
           "  [ -e '" + switchFile + "' ] || exit 0;;\nesac\nexec '" + dummy + "' \"$@\"\n",
           0755);
  startBurnServer("writeProtection = on\n");
  inst_.simctl("insert w1 CD-R blank");
  auto first = sessionWith("one.txt", "one\n");
  ASSERT_EQ(ProtocolClient::last(first->command("burnSession multi", 60)), "OK cdrecord success") << server_->output();
  inst_.simctl("close w1");

  auto lost = sessionWith("two.txt", "two\n");
  std::vector<std::string> reply = lost->command("burnSession multi", 60);
  // Status 0 is not enough: with no numbers in the output the job must fail and not assume offset
  // 0.
  EXPECT_EQ(ProtocolClient::last(reply), "ERR invalid session offset") << joined(reply);
  EXPECT_EQ(indexOf(reply, "HINT cdrecord started"), -1) << joined(reply);
  // Still the one session of the first job, so nothing was written over it.
  EXPECT_NE(inst_.simctl("sessions w1").find("sessions 1"), std::string::npos) << "the disc was left alone";

  // The file's existence is what counts; from now on the numbers follow the warnings.
  writeAll(switchFile, "");
  inst_.simctl("close w1");
  auto found = sessionWith("three.txt", "three\n");
  reply = found->command("burnSession multi", 60);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply);
  long long start = lastSessionStart();
  std::string listing = shell("isoinfo -R -l -T " + std::to_string(start) + " -i '" + medium() + "'");
  // Seeing the old file in the new session's tree shows that the numbers were picked out from
  // behind the warnings and used for the import.
  EXPECT_NE(listing.find("one.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("three.txt"), std::string::npos) << listing;
}

}  // namespace

namespace {

// With setBlankTOC a rewritable disc is blanked before the write; a CD-R, which cannot
// be blanked, is written all the same.
TEST_F(BurnJobsTest, BlankTOCClearsARewritableDiscFirst) {
  startBurnServer();
  for (const char* disc : {"CD-RW written", "CD-R blank"}) {
    inst_.simctl("takeout w1");
    inst_.simctl(std::string("insert w1 ") + disc);
    auto client = sessionWith("fresh.txt", "fresh\n", {"setBlankTOC", "setCloseCD"});
    std::vector<std::string> reply = client->command("burnSession", 60);
    ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << disc << joined(reply);
    // indexOf() gives -1 for a missing line, so this fixes the order where blanking is announced;
    // the session count below shows whether the old content is gone.
    EXPECT_LT(indexOf(reply, "HINT blanking TOC"), indexOf(reply, "HINT making image")) << joined(reply);
    // The CD-RW went in with content, so a write without blanking would have left more than one
    // session. The CD-R was blank and gets its first.
    EXPECT_NE(inst_.simctl("sessions w1").find("sessions 1"), std::string::npos) << disc << inst_.simctl("sessions w1");
    EXPECT_EQ(extract("/fresh.txt"), "fresh\n") << disc;
  }
}

}  // namespace
