// DVD writes, CD copies and the verify step end to end: the real server, the
// simulated drives, the real mkisofs and isoinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/ProtocolFixture.h"

namespace {

using namespace protocol_test;

// Error output is merged into the result and the exit status is dropped. A failed tool therefore
// shows up as unexpected text in the comparison that uses the result.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  // Appends by the count that was read, so zero bytes in a tool's output don't cut the text short.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The index of the first line from `from` on that begins with `prefix`, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& prefix, int from = 0) {
  // A `from` of -1, the result of an earlier search that failed, becomes the largest size_t. The
  // loop is then skipped and the answer is -1 again.
  for (size_t i = static_cast<size_t>(from); i < lines.size(); i++) {
    // rfind with position 0 looks only at the beginning of the line, so a prefix further inside
    // does not count.
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// Puts a reply into the message of a failed check, one line of it per line.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Short waits: reservations, silences and the lead-out limit in seconds.
const char* const kShortTimes =
    "reservationSeconds=30,mediumPoll=1,silence=4,fixatingTicks=5,writeSilence=20,dvdSilence=3,leadOutSilence=6,"
    "copySilence=4";

// Drives the server through its protocol and looks at the outcome from three sides: the client's
// reply, the server's log, and the bytes on the simulated disc. A test adds its drives, starts the
// server, then inserts discs and sends jobs.
class DvdCopyVerifyJobsTest : public ProtocolTest {
 protected:
  // Drives must be added before; every feature of the simulated installation is on.
  void startJobServer(const std::string& extraLines = "") {
    std::string lines = extraLines + "ejectOnReservation = off\nwriteProtection = off\n";
    // The tests look for the arguments of the started tools in the log, in forms such as <-Z>, so
    // the level must be high enough to show them. A level given in extraLines wins.
    if (!has(lines, "logLevel")) lines += "logLevel = 4\n";
    ASSERT_EQ(inst_.writeSimulatedConfig(lines), 0);
    // The short waits go to the server through its environment, so that tests of a silent tool end
    // within seconds.
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"TRVjobTimes", kShortTimes}});
    ASSERT_TRUE(server_->listening()) << server_->output();
  }

  // Opens a session holding one file and leaves it ready to burn. The options are sent after
  // newSession, so they apply to the session that takes the file.
  std::unique_ptr<ProtocolClient> sessionWith(const std::string& name, const std::string& content,
                                              const std::vector<std::string>& options = {}) {
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    EXPECT_EQ(finalOf(*client, "newSession"), "OK ");
    // With Rock Ridge the disc keeps lower-case names such as /one.txt, which extract() looks up.
    EXPECT_EQ(finalOf(*client, "setRockRidge"), "OK ");
    for (const std::string& o : options) EXPECT_EQ(finalOf(*client, o), "OK ") << o;
    EXPECT_EQ(putFile(*client, name, content), "OK file stored");
    return client;
  }

  // The simulated disc is a plain file, so isoinfo and the byte comparisons can read it directly.
  std::string medium(const std::string& drive) const { return inst_.simDir + "/" + drive + "/medium"; }

  // The file `name` of the file system at `block` of the disc in `drive`.
  std::string extract(const std::string& drive, const std::string& name, long long block = 0) const {
    // With -x isoinfo writes the file's content to its output, and -T gives the block where the
    // session begins. An error message would come back in place of the content and make the
    // comparison fail.
    return shell("isoinfo -R -T " + std::to_string(block) + " -i '" + medium(drive) + "' -x '" + name + "'");
  }

  // An ISO image made now with mkisofs, holding `name` with `content`.
  std::string makeImage(const std::string& name, const std::string& content) const {
    // The directory is used again by a later call, so a file of the same name is replaced while
    // one of another name would stay in the tree.
    std::string dir = inst_.root + "/image-tree";
    writeAll(dir + "/" + name, content);
    std::string image = inst_.root + "/master.iso";
    // mkisofs is told to be quiet and its output is not looked at; a failure shows only when a
    // test reads the image.
    shell("mkisofs -quiet -R -o '" + image + "' '" + dir + "'");
    return image;
  }

  // The server's log lines that hold `part`.
  std::string logLinesWith(const std::string& part) const {
    std::string out = server_->output(), found;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      // Text after the last newline counts as a line, since the log may be read while the server
      // is still writing it.
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      if (has(line, part)) found += line + "\n";
      start = end + 1;
    }
    // The empty string means that no line matched, which the tests use to show that an argument
    // was not passed.
    return found;
  }
};

TEST_F(DvdCopyVerifyJobsTest, BlankDvdPlusRwIsFormattedThenGrowsBySessions) {
  inst_.simctl("add d1 dvdwriter");
  startJobServer();
  inst_.simctl("insert d1 DVD+RW");
  auto first = sessionWith("one.txt", "first session\n", {"setMedium DVD+RW"});
  std::vector<std::string> reply = first->command("burnSession multi", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  // The positions of the hints give the order of the phases: format, write, fixate, and only then
  // the new capacity.
  int format = indexOf(reply, "HINT dvd-format started");
  int started = indexOf(reply, "HINT growisofs started");
  // Searched from the start of growisofs on, so that a figure shown earlier is not taken for the
  // progress of the write.
  int percent = indexOf(reply, "HINT percentDone", started);
  int fixating = indexOf(reply, "HINT fixating");
  int capacity = indexOf(reply, "HINT capacity 4590208 4590208 ");
  EXPECT_TRUE(format >= 0 && format < started && started < fixating && fixating < capacity) << joined(reply);
  EXPECT_TRUE(percent > started && percent < fixating) << joined(reply);
  EXPECT_EQ(logLinesWith("<-force>"), "") << "a blank disc is formatted without force";
  // growisofs takes the program for making the file system from the environment variable MKISOFS,
  // and the path in the reply shows that it reached the child.
  EXPECT_GE(indexOf(reply, "MKISOFS Executing '" + inst_.homeDir + "/bin/mkisofs "), 0)
      << "growisofs runs the configured mkisofs\n" << joined(reply);
  EXPECT_EQ(fileContents("/proc/" + std::to_string(server_->pid()) + "/environ").find("MKISOFS="), std::string::npos)
      << "the server's own environment is left alone";
  // -Z starts a new disc from its beginning, while the -M expected below merges a further session
  // into what is there.
  EXPECT_NE(logLinesWith("<-Z>"), "");

  // Closes the tray on the same disc, so the second session finds the first one there.
  inst_.simctl("close d1");
  auto second = sessionWith("two.txt", "second session\n", {"setMedium DVD+RW"});
  reply = second->command("burnSession multi", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_EQ(indexOf(reply, "HINT dvd-format started"), -1) << "a written disc is not formatted again";
  EXPECT_NE(logLinesWith("<-M>"), "") << server_->output();
  // Both files are read through the file system at block 0. The first one is found only if the
  // second session took over its directory entries.
  EXPECT_EQ(extract("d1", "/one.txt"), "first session\n");
  EXPECT_EQ(extract("d1", "/two.txt"), "second session\n");
}

// A DVD speed is a DVD speed: the drive's own DVD figure serves, and a faster
// request is capped to it rather than refused for the CD writers' speeds.
TEST_F(DvdCopyVerifyJobsTest, DvdSpeedsAreTheDrivesAndCappedPerMedium) {
  inst_.simctl("add d1 dvdwriter");  // 48x for CDs, 16x for DVDs
  startJobServer();
  struct Case {
    const char* speed;
    const char* written;  // what growisofs reports
  };
  for (const Case& k : {Case{"setSpeed 4", "4.0x"}, Case{"setSpeed 24", "16.0x"}}) {
    inst_.simctl("takeout d1");
    inst_.simctl("insert d1 DVD+RW");
    // The helper expects OK for setSpeed 24 too, so the request is accepted here and lowered only
    // when the disc is written.
    auto client = sessionWith("s.txt", "speed\n", {"setMedium DVD+RW", k.speed});
    std::vector<std::string> reply = client->command("burnSession", 120);
    ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << k.speed << joined(reply) << server_->output();
    bool reported = false;
    // The speed stands in the middle of growisofs's line, where indexOf cannot find it, so the
    // whole reply is searched.
    for (const std::string& line : reply) reported = reported || has(line, std::string("Current Write Speed\" is ") + k.written);
    EXPECT_TRUE(reported) << k.speed << joined(reply);
  }
}

TEST_F(DvdCopyVerifyJobsTest, ImageGoesToADvdUnchangedAndAudioIsRefused) {
  inst_.simctl("add d1 dvdwriter");
  startJobServer();
  inst_.simctl("insert d1 DVD-R");
  std::string image = makeImage("in-image.txt", "from an image\n");
  // Read before the upload, both for the length that putTrack announces and for the comparison
  // with the disc afterwards.
  std::string bytes = fileContents(image);
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  ASSERT_EQ(finalOf(*client, "setMedium DVD-R"), "OK ");
  // The length is sent ahead because the image is binary: a newline among its bytes says nothing
  // about where the data end.
  client->sendLine("putTrack iso " + std::to_string(bytes.size()));
  client->sendBytes(bytes);
  ASSERT_EQ(ProtocolClient::last(client->readReply(60)), "OK file stored");
  std::vector<std::string> reply = client->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_NE(logLinesWith(".iso>"), "") << "growisofs gets device=image";
  EXPECT_EQ(logLinesWith("<-R>"), "") << "and no mkisofs arguments";
  // Only the first bytes.size() bytes are compared, since the disc may hold padding after the
  // image.
  EXPECT_EQ(fileContents(medium("d1")).substr(0, bytes.size()), bytes);

  // growisofs would take a sound track for an image: the job stops before writing.
  inst_.simctl("insert d1 DVD-R");
  std::string wav = inst_.root + "/tone.wav";
  shell("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth 1 sine 440");
  std::string sound = fileContents(wav);
  ASSERT_EQ(finalOf(*client, "newSession"), "OK ");
  ASSERT_EQ(finalOf(*client, "setMedium DVD-R"), "OK ");
  client->sendLine("putTrack wav " + std::to_string(sound.size()));
  client->sendBytes(sound);
  ASSERT_EQ(ProtocolClient::last(client->readReply(60)), "OK file stored");
  reply = client->command("burnSession", 120);
  // The upload itself was accepted with OK; it is the burn that refuses the track.
  EXPECT_EQ(ProtocolClient::last(reply), "ERR audio tracks cannot be written to a DVD") << joined(reply);
  EXPECT_EQ(indexOf(reply, "HINT growisofs started"), -1) << joined(reply);
  // No session on the disc shows that the refusal came before anything was written, not merely
  // that the job reported an error.
  EXPECT_NE(inst_.simctl("sessions d1").find(" sessions 0\n"), std::string::npos) << inst_.simctl("sessions d1");
}

TEST_F(DvdCopyVerifyJobsTest, GrowisofsFaultsEndTheJobWithTheirTexts) {
  inst_.simctl("add d1 dvdwriter");
  startJobServer();
  // The two busy rows mark a border: the job gets over busy=2 and gives up at busy=3.
  // writeError=40 comes back as LBA=28h, which is 40 in hexadecimal. In fixate:4 the 4 lies
  // between dvdSilence=3 and leadOutSilence=6.
  struct Case {
    const char* fault;
    const char* reply;  // the final line begins with it
  } cases[] = {
      {"busy=2", "OK cdrecord success"},
      {"busy=3", "ERR unable to open /dev/"},
      {"writeError=40", "ERR :-[ WRITE@LBA=28h failed with SK=3h"},
      {"hang=write", "ERR growisofs timeout"},
      // The lead-out may keep growisofs silent longer than the data phase may.
      {"hang=fixate:4", "OK cdrecord success"},
      {"hang=fixate", "ERR growisofs failed"},
  };
  for (const Case& k : cases) {
    // A fresh disc for each fault, because the round before may have left a written or spoiled
    // one.
    inst_.simctl("insert d1 DVD-R");
    inst_.simctl(std::string("fault d1 ") + k.fault);
    // 300000 bytes fill about 146 blocks of 2048 bytes, so block 40, where the write error is set,
    // is really reached.
    auto client = sessionWith("f.bin", patternBytes(300000), {"setMedium DVD-R"});
    std::vector<std::string> reply = client->command("burnSession", 120);
    // Only the beginning is compared, as a device name or further sense data may follow.
    EXPECT_EQ(ProtocolClient::last(reply).rfind(k.reply, 0), 0u) << k.fault << "\n" << joined(reply);
    inst_.simctl("fault d1 clear");
  }
  // The job log holds the same text as the reply, "growisofs timeout", with an underscore for the
  // blank, so that it stays one word of the line.
  EXPECT_NE(fileContents(inst_.logDir + "/sessions").find(" S growisofs_timeout\n"), std::string::npos)
      << fileContents(inst_.logDir + "/sessions");
}

TEST_F(DvdCopyVerifyJobsTest, RewritableDvdIsBlankedFastOrAll) {
  inst_.simctl("add d1 dvdwriter");
  startJobServer();
  // The disc starts out written, so an empty file system afterwards must be the work of the
  // blanking.
  inst_.simctl("insert d1 DVD-RW written");
  auto client = connect();
  ASSERT_EQ(finalOf(*client, "setMedium DVD-RW"), "OK ");
  std::vector<std::string> reply = client->command("blank fast", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_GE(indexOf(reply, "HINT growisofs started"), 0) << joined(reply);
  std::string emptyDir = inst_.homeDir + "/blank";
  // Blanking fast writes the file system of an empty directory over the disc, and this directory
  // appears among the arguments of growisofs.
  EXPECT_NE(logLinesWith("<" + emptyDir + ">"), "") << server_->output();
  struct stat st = {};
  // lstat does not follow links, so the mode is that of the entry itself; 0700 keeps other users
  // from putting files into it.
  ASSERT_EQ(::lstat(emptyDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // isoinfo -f lists the files and shell() merges error output, so the empty text means both that
  // there are no files and that the file system could be read.
  EXPECT_EQ(shell("isoinfo -f -i '" + medium("d1") + "'"), "") << "an empty file system";

  inst_.simctl("close d1");
  reply = client->command("blank all", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply);
  // Blanking all overwrites the disc with zeros instead of writing a file system, which is why no
  // session is left at the end.
  EXPECT_NE(logLinesWith("=/dev/zero>"), "");
  EXPECT_NE(inst_.simctl("sessions d1").find(" sessions 0\n"), std::string::npos) << inst_.simctl("sessions d1");

  // Whatever a local user put there instead is never written to the disc.
  fs::remove(emptyDir);
  // The link leads to a directory that does hold files. If the server followed it, they would end
  // up on the disc.
  fs::create_directory_symlink(inst_.root, emptyDir);
  inst_.simctl("close d1");
  reply = client->command("blank fast", 120);
  EXPECT_EQ(ProtocolClient::last(reply), "ERR " + emptyDir + " is not a private directory of the server")
      << joined(reply);
}

// A data CD in the reader, a blank CD-R in the writer.
class CopyJobsTest : public DvdCopyVerifyJobsTest {
 protected:
  // Adds only the drives, because they must be there before the server starts; the tests start it
  // themselves, one of them with two configurations in turn.
  void SetUp() override {
    inst_.simctl("add w1 cdwriter");
    inst_.simctl("add r1 cdrom");
  }
  // The bytes of session `number` of the disc in `drive`.
  std::string session(const std::string& drive, int number) {
    // The name holds the drive and the number, so sessions of different discs don't overwrite each
    // other, while a second call for the same one replaces the file.
    std::string file = inst_.root + "/" + drive + "-session" + std::to_string(number);
    inst_.simctl("extract " + drive + " " + std::to_string(number) + " '" + file + "'");
    return fileContents(file);
  }
  // The copy job with `options`; `master` puts the master into the reader once the
  // job asked for it (the reader's tray is open then).
  std::vector<std::string> copy(const std::vector<std::string>& options, const std::function<void()>& master) {
    auto client = connect();
    EXPECT_EQ(finalOf(*client, "setProtocol 4"), "OK ");
    for (const std::string& o : options) EXPECT_EQ(finalOf(*client, o), "OK ") << o;
    // Sent without waiting for the final reply, since the job stops half way and asks for the
    // master.
    client->sendLine("burnCopy");
    std::vector<std::string> seen;
    // The job waits for the master as it waits for the blank disc.
    EXPECT_TRUE(readUntil(*client, "INFO Please insert the master CD into the drive No. 1", &seen)) << joined(seen);
    // Runs only after the request has arrived. A disc inserted earlier would not show that the job
    // waits for it.
    master();
    // Reads on to the end of the reply and adds it to the lines seen so far, so the caller gets
    // the whole conversation in order.
    for (const std::string& line : client->readReply(120)) seen.push_back(line);
    return seen;
  }
  std::string master_;  // the image on the master CD
};

TEST_F(CopyJobsTest, DataCdIsCopiedByCdrdaoAndByCdrecordAndVerified) {
  for (bool cdrdao : {true, false}) {
    SCOPED_TRACE(cdrdao ? "cdrdao" : "cdrecord");
    // The configuration alone chooses the tool: without "cdrdao = off" the copy goes through
    // cdrdao, with it through cdrecord. The rest is the same for both rounds.
    inst_.writeSimulatedConfig(std::string(cdrdao ? "" : "cdrdao = off\n") +
                               "ejectOnReservation = off\nwriteProtection = off\nlogLevel = 4\n");
    server_ = std::make_unique<ServerProcess>(inst_, std::vector<std::string>{},
                                              std::map<std::string, std::string>{{"TRVjobTimes", kShortTimes}});
    ASSERT_TRUE(server_->listening()) << server_->output();
    master_ = makeImage("master.bin", patternBytes(900000, 7));
    // Empties the reader, which in the second round still holds the first round's master.
    inst_.simctl("takeout r1");
    inst_.simctl("insert w1 CD-R");
    std::vector<std::string> reply =
        copy({"setVerify", "setCloseCD"}, [&] { inst_.simctl("insert r1 CD-ROM image='" + master_ + "'"); });
    ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
    EXPECT_GE(indexOf(reply, "HINT Track 01: "), 0) << joined(reply);
    EXPECT_GE(indexOf(reply, "HINT verifying"), 0) << joined(reply);
    EXPECT_GE(indexOf(reply, "TRVverify "), 0) << joined(reply);
    std::string copied = session("w1", 1);
    std::string original = fileContents(master_);
    // The copy may be longer than the master because of padding, so the size is checked as a lower
    // limit and then only the common part is compared. The check also keeps a short copy from
    // passing unnoticed.
    ASSERT_GE(copied.size(), original.size());
    // A plain true or false, because a failed comparison of the strings themselves would print
    // 900000 bytes of binary data.
    EXPECT_TRUE(copied.substr(0, original.size()) == original) << "the copy's track holds the master";
    // One argument that only this tool is given proves which of the two made the copy.
    EXPECT_NE(logLinesWith(cdrdao ? "<--source-device>" : "<-isosize>"), "") << server_->output();
    EXPECT_NE(fileContents(inst_.logDir + "/sessions").find(" C OK\n"), std::string::npos);
    // Stops this server before the next round writes another configuration and starts a new one on
    // the same installation.
    server_.reset();
  }
}

TEST_F(CopyJobsTest, AudioCdIsCopiedTrackByTrackAndNotVerified) {
  startJobServer();
  // The master: two sound tracks that cdrecord writes into the writer, moved to the reader.
  std::string args;
  // Tracks of one and two seconds differ in length, so swapped or doubled tracks would change the
  // bytes.
  for (int n : {1, 2}) {
    std::string wav = inst_.root + "/t" + std::to_string(n) + ".wav";
    shell("sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth " + std::to_string(n) + " sine 440");
    args += " " + wav;
  }
  inst_.simctl("insert w1 CD-R");
  // Runs the simulated cdrecord directly, without the server, to make the master. The device is
  // cut out of the drive's description: 8 is the length of "address=", and the five characters
  // after it have the form 0,0,0.
  shell("TRVsimulationDir='" + inst_.simDir + "' '" + inst_.homeDir + "/bin/cdrecord-dummy' dev=" +
        inst_.simctl("show w1").substr(inst_.simctl("show w1").find("address=") + 8, 5) + " -pad -dao" + args);
  // Read while the disc is still in the writer; afterwards it is moved and a blank one takes its
  // place.
  std::string tracks = session("w1", 1);
  // If the master could not be written, two empty strings would compare as equal at the end, so
  // the test stops here.
  ASSERT_FALSE(tracks.empty()) << inst_.simctl("sessions w1");
  inst_.simctl("move w1 r1");
  inst_.simctl("insert w1 CD-R");
  // The master is already in the reader, so the answer to the job's request is only to close the
  // tray.
  std::vector<std::string> reply = copy({"setVerify"}, [&] { inst_.simctl("close r1"); });
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  EXPECT_EQ(indexOf(reply, "HINT verifying"), -1) << "an audio copy has no file system to compare";
  EXPECT_TRUE(session("w1", 1) == tracks) << inst_.simctl("sessions w1");
  // Equal bytes could also come from one long track; the second track in the listing shows that
  // the division was kept.
  EXPECT_NE(inst_.simctl("sessions w1").find("track 2"), std::string::npos) << inst_.simctl("sessions w1");
}

TEST_F(CopyJobsTest, FailedOrHangingCdrdaoEndsTheCopy) {
  // One server serves both rounds, so the second copy also needs the drives that the failed first
  // one has given back.
  startJobServer();
  master_ = makeImage("master.bin", patternBytes(900000, 8));
  // 900000 bytes are about 440 blocks of 2048 bytes, so the error at block 100 falls into the
  // middle of the copy. hang=copy stops the output and leaves it to the silence limit to end the
  // job.
  struct Case {
    const char* fault;
    const char* reply;
  } cases[] = {
      // cdrdao's last error line, not the first: it says what failed.
      {"writeError=100", "ERR ERROR: Writing failed."},
      // A silent cdrdao must not hold both drives for ever.
      {"hang=copy", "ERR cdrdao timeout"},
  };
  for (const Case& k : cases) {
    inst_.simctl("takeout r1");
    inst_.simctl("insert w1 CD-R");
    inst_.simctl(std::string("fault w1 ") + k.fault);
    std::vector<std::string> reply = copy({}, [&] { inst_.simctl("insert r1 CD-ROM image='" + master_ + "'"); });
    EXPECT_EQ(ProtocolClient::last(reply), k.reply) << k.fault << "\n" << joined(reply);
    // Takes the fault off the writer, which otherwise would still carry it into the next round.
    inst_.simctl("fault w1 clear");
  }
  EXPECT_NE(fileContents(inst_.logDir + "/sessions").find(" C cdrdao_timeout\n"), std::string::npos);
}

TEST_F(CopyJobsTest, CopyJobsNeverWaitForEachOthersDrives) {
  // Two drives that both read and write: each job needs both.
  inst_.simctl("remove r1");
  inst_.simctl("add w2 cdwriter");
  startJobServer();
  auto a = connect();
  auto b = connect();
  // Both requests are sent before a reply is read, so that the two jobs really run against each
  // other.
  a->sendLine("burnCopy");
  b->sendLine("burnCopy");
  std::vector<std::string> seenA, seenB;
  // One job holds both drives and asks for its master; the other waits its turn
  // holding none, instead of each holding one drive and waiting for the other.
  bool aFirst = readUntil(*a, "INFO Please insert the master CD", &seenA, 15);
  ProtocolClient& winner = aFirst ? *a : *b;
  ProtocolClient& waiter = aFirst ? *b : *a;
  std::vector<std::string>& winnerSeen = aFirst ? seenA : seenB;
  std::vector<std::string>& waiterSeen = aFirst ? seenB : seenA;
  if (!aFirst) {
    ASSERT_TRUE(readUntil(*b, "INFO Please insert the master CD", &seenB, 15)) << joined(seenA) << joined(seenB);
  }
  // Cancelling the first job has to release both its drives; otherwise the waiting job could never
  // ask for its own master.
  winner.sendLine("cancel");
  ASSERT_TRUE(readUntil(winner, "ERR", &winnerSeen, 30)) << joined(winnerSeen);
  EXPECT_EQ(winnerSeen.back(), "ERR reservation cancelled");
  // The waiter was not cancelled or refused meanwhile: it goes on by itself to the same request
  // once the drives are free.
  ASSERT_TRUE(readUntil(waiter, "INFO Please insert the master CD", &waiterSeen, 30)) << joined(waiterSeen);
  // Ends the second job as well, so none is left waiting for a disc when the test is over.
  waiter.sendLine("cancel");
  ASSERT_TRUE(readUntil(waiter, "ERR", &waiterSeen, 30)) << joined(waiterSeen);
}

TEST_F(DvdCopyVerifyJobsTest, VerifyPassesFindsAFlippedByteAndHearsCancel) {
  inst_.simctl("add d1 dvdwriter");
  // The message about cancelling the verify, looked for at the end, needs the higher level;
  // startJobServer sees the name and does not add its own.
  startJobServer("logLevel = 5\n");
  std::string content = patternBytes(1500000, 5);
  inst_.simctl("insert d1 DVD+R");
  auto good = sessionWith("data.bin", content, {"setMedium DVD+R", "setVerify"});
  std::vector<std::string> reply = good->command("burnSession", 120);
  ASSERT_EQ(ProtocolClient::last(reply), "OK cdrecord success") << joined(reply) << server_->output();
  int verifying = indexOf(reply, "HINT verifying");
  // The verify must come after the fixating, and its output is searched from there on, since there
  // is nothing to compare before the disc is finished.
  EXPECT_TRUE(verifying > indexOf(reply, "HINT fixating") && indexOf(reply, "TRVverify ", verifying) > verifying)
      << joined(reply);

  // The byte is inside the file's data, far beyond the file system's own blocks.
  inst_.simctl("insert d1 DVD+R");
  // Position 800000 lies about half way through the 1500000 bytes of the file, so the file system
  // stays readable and only the comparison can notice the change.
  inst_.simctl("fault d1 flipByte=800000");
  auto bad = sessionWith("data.bin", content, {"setMedium DVD+R", "setVerify"});
  reply = bad->command("burnSession", 120);
  // One changed byte gives exactly one error, and the job fails although the write itself went
  // well.
  EXPECT_EQ(ProtocolClient::last(reply), "ERR 1 verify errors") << joined(reply);
  EXPECT_GE(indexOf(reply, "TRVverify error: "), 0) << joined(reply);

  // A slow drive: the client's cancel ends the verify, and the job ends as verified.
  inst_.simctl("insert d1 DVD+R");
  inst_.simctl("fault d1 slow=1");
  // 20 million bytes on a slowed drive keep the verify busy long enough for the cancel to arrive
  // while it runs.
  auto slow = sessionWith("data.bin", patternBytes(20000000, 6), {"setMedium DVD+R", "setVerify"});
  // Sent without waiting for the reply, because the test has to write to the same connection
  // during the job.
  slow->sendLine("burnSession");
  std::vector<std::string> seen;
  ASSERT_TRUE(readUntil(*slow, "HINT verifying", &seen, 120)) << joined(seen);
  // A harmless command goes ahead, so the cancel must be heard although another line arrived
  // before it.
  slow->sendLine("noop");
  slow->sendLine("cancel");
  ASSERT_TRUE(readUntil(*slow, "OK", &seen, 60)) << joined(seen);
  // The disc is already written when the cancel comes, so the job reports success and not a
  // cancelled run.
  EXPECT_EQ(seen.back(), "OK cdrecord success") << joined(seen);
  // The log may reach the test a little later than the reply, so the check is repeated until the
  // line appears.
  EXPECT_TRUE(waitFor([&] { return logLinesWith("cancelling TRVverify...") != ""; })) << server_->output();
  inst_.simctl("fault d1 clear");
}

}  // namespace
