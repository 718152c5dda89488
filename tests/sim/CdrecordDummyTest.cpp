// Tests of cdrecord-dummy: the lines the server parses and what ends up on the disc.
#include <cstdio>
#include <cstdlib>

#include "sim/SimDirectory.h"
#include "SimFixture.h"

namespace {

// Runs the simulated recorder as a separate program against simulated drives and checks its
// output, its exit status and what the disc holds afterwards. A typical test adds a drive, inserts
// a disc and perhaps sets a fault through ctl, then calls cdrecord with the address of the drive
// and reads the result back with trackLines or an extract. Drives, discs and faults outlive each
// program run, so the order of the calls matters and later steps build on what earlier ones wrote.
// The images come from mkisofs and sox and are partly read back with isoinfo, which ties the
// simulation to the real formats.
class CdrecordDummyTest : public SimFixture {};

// Returns the matching lines whole and in the order of the output, or an empty vector when none
// matches. Callers therefore check the size first or use at(), which throws instead of reading
// past the end.
std::vector<std::string> containing(const std::string& text, const std::string& part) {
  std::vector<std::string> result;
  for (const std::string& l : SimFixture::lines(text))
    if (l.find(part) != std::string::npos) result.push_back(l);
  return result;
}

// The text after the test unit ready command block: what the server's probe reads.
std::string turBlock(const std::string& out) {
  size_t at = out.find("CDB:  00 00 00 00 00 00\n");
  // An empty result means that no probe was printed at all, which differs from a probe without
  // sense data.
  if (at == std::string::npos) return "";
  size_t end = out.find("cmd finished", at);
  // Without a closing line the block runs to the end of the output. npos has to be passed on as it
  // is, since subtracting the start from it would give a meaningless length.
  return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(CdrecordDummyTest, ScanListsDrivesInAddressOrderAndDeviceFilesFollowTheScan) {
  // The drives are added in another order than their addresses, so a list in order of creation
  // would fail the checks below.
  ctl({"add", "late", "cdwriter", "address=1,0,0"});
  ctl({"add", "first", "cdrom", "address=0,3,0"});
  ctl({"add", "dvd", "dvdwriter", "address=0,5,0"});
  ProgramResult scan = cdrecord({"-scanbus"});
  ASSERT_EQ(scan.status, 0) << scan.output;
  auto drives = containing(scan.output, "CD-ROM");
  ASSERT_EQ(drives.size(), 3u) << scan.output;
  // The number before the parenthesis combines the first two parts of the address as 100 * first +
  // second: 0,3,0 gives 3 and 1,0,0 gives 100.
  EXPECT_EQ(drives[0], "\t0,3,0\t  3) 'TOSHIBA ' 'CD-ROM XM-6702B ' '1007' Removable CD-ROM");
  EXPECT_EQ(drives[1], "\t0,5,0\t  5) 'TRVSIM  ' 'DVD-RW DVD+RW S1' '1.00' Removable CD-ROM");
  EXPECT_EQ(drives[2], "\t1,0,0\t100) 'PLEXTOR ' 'CD-R   PX-W1210A' '1.10' Removable CD-ROM");

  struct Case {
    const char* drive;
    const char* device;
    const char* address;
    const char* identification;
  } cases[] = {{"first", "/dev/scd0", "0,3,0", "'CD-ROM XM-6702B '"},
               {"dvd", "/dev/scd1", "0,5,0", "'DVD-RW DVD+RW S1'"},
               {"late", "/dev/scd2", "ATAPI:1,0,0", "'CD-R   PX-W1210A'"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    // Device files are numbered by position in the scan, not by creation: the drive added first
    // has the highest address and gets /dev/scd2.
    EXPECT_EQ(simctl({"device", c.drive}).output, std::string(c.device) + "\n");
    // Both the device file and the address must lead to the same drive, with or without the ATAPI
    // prefix.
    for (std::string dev : {std::string(c.device), std::string(c.address)}) {
      ProgramResult inq = cdrecord({"dev=" + dev, "-inq"});
      EXPECT_EQ(inq.status, 0) << inq.output;
      EXPECT_TRUE(has(inq.output, std::string("Identifikation : ") + c.identification + "\n")) << inq.output;
    }
  }
  ProgramResult missing = cdrecord({"dev=7,7,7", "-inq"});
  EXPECT_NE(missing.status, 0);
  EXPECT_TRUE(has(missing.output, "Cannot open")) << missing.output;
}

TEST_F(CdrecordDummyTest, ProbeAnswersTestUnitReadyByTrayAndDisc) {
  // Without an address the first drive gets 0,0,0, which the calls below rely on.
  ctl({"add", "w", "cdwriter"});
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> setup;
    const char* sense;  // null: the command completes without sense data
  } cases[] = {
      {"empty drive", {{"takeout", "w"}, {"close", "w"}}, "Sense Code: 0x3A Qual 0x01 (medium not present - tray closed)"},
      {"open tray with a disc", {{"insert", "w", "CD-R", "tray=open"}}, "Sense Code: 0x3A Qual 0x02 (medium not present - tray open)"},
      {"disc in a closed tray", {{"insert", "w", "CD-R"}}, nullptr},
      {"unreadable disc", {{"insert", "w", "CD-R"}, {"fault", "w", "noDisc=1"}}, "Sense Code: 0x3A Qual 0x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay with the drive between cases, so they are cleared before each setup. Doing it
    // afterwards would also remove the fault that the last case sets.
    ctl({"fault", "w", "clear"});
    for (const auto& step : c.setup) ctl(step);
    ProgramResult probe = cdrecord({"dev=0,0,0", "-inq", "-V"});
    // A drive that is not ready is still a successful probe; the state shows in the sense data and
    // not in the exit status.
    EXPECT_EQ(probe.status, 0) << probe.output;
    std::string tur = turBlock(probe.output);
    ASSERT_FALSE(tur.empty()) << probe.output;
    if (c.sense == nullptr) {
      EXPECT_FALSE(has(tur, "Sense")) << tur;
    } else {
      EXPECT_TRUE(has(tur, "Sense Key: 0x2 Not Ready")) << tur;
      EXPECT_TRUE(has(tur, c.sense)) << tur;
    }
  }
}

TEST_F(CdrecordDummyTest, NotReadyFaultLastsTheGivenNumberOfProbes) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  ctl({"fault", "w", "notReady=2"});
  // With a count of 2 the probes 0 and 1 report that the drive is becoming ready and probe 2 does
  // not. Each probe is a new process, so the remaining count has to be kept with the drive.
  for (int probe = 0; probe < 3; ++probe) {
    SCOPED_TRACE(probe);
    std::string tur = turBlock(cdrecord({"dev=0,0,0", "-inq", "-V"}).output);
    EXPECT_EQ(has(tur, "Sense Code: 0x04 Qual 0x01"), probe < 2) << tur;
  }
}

TEST_F(CdrecordDummyTest, TrayFollowsEjectAndLoad) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  EXPECT_EQ(cdrecord({"dev=0,0,0", "-eject"}).status, 0);
  EXPECT_TRUE(has(simctl({"show", "w"}).output, "tray=open\n"));
  // The disc is still in the drive, but an open tray counts as no medium, with qualifier 02 for
  // the open tray.
  EXPECT_TRUE(has(turBlock(cdrecord({"dev=0,0,0", "-inq", "-V"}).output), "Qual 0x02"));
  EXPECT_EQ(cdrecord({"dev=0,0,0", "-load"}).status, 0);
  EXPECT_TRUE(has(simctl({"show", "w"}).output, "tray=closed\n"));
  EXPECT_FALSE(has(turBlock(cdrecord({"dev=0,0,0", "-inq", "-V"}).output), "Sense"));
}

// Two sessions with the real mkisofs, each read back; closing refuses a further one.
TEST_F(CdrecordDummyTest, MultisessionDiscKeepsEverySessionAndCloses) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  std::string big(3 * 1024 * 1024 + 5000, 'x');
  // A different letter at every 997th byte makes the blocks of the file differ, so a lost,
  // repeated or swapped block shows when the track is compared.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  std::string image1 = makeImage("one", {{"one.txt", "first session\n"}, {"big.bin", big}}, "Key: secret, alice");
  // A data block holds 2048 bytes, and the tool counts in blocks throughout.
  int64_t blocks1 = fileSize(image1) / 2048;

  ProgramResult w1 = cdrecord({"dev=0,0,0", "-multi", "speed=8", "-v", "-data", image1});
  ASSERT_EQ(w1.status, 0) << w1.output;
  // The blank disc offers 359849 blocks; what remains is that figure less the blocks of the image,
  // worked out before anything is written.
  EXPECT_TRUE(has(w1.output, "Blocks total: 359849 Blocks current: 359849 Blocks remaining: " +
                                 std::to_string(359849 - blocks1) + "\n"));
  EXPECT_TRUE(has(w1.output, "Starting to write CD/DVD at speed   8.0 in real TAO mode for multi session.\n"));
  EXPECT_TRUE(has(w1.output, "  Is not erasable\n"));
  // The grace time counts down in place, one rewrite a second.
  auto lastChance = containing(w1.output, "Last chance to quit");
  // Each rewrite of the countdown counts as a line of its own here, and the default grace time
  // runs from 9 down to 0, which makes ten.
  ASSERT_EQ(lastChance.size(), 10u) << w1.output;
  EXPECT_EQ(lastChance.front(), "Last chance to quit, starting real write in    9 seconds.");
  EXPECT_EQ(lastChance.back(), "Last chance to quit, starting real write in    0 seconds. Operation starts.");
  int track = 0, mb = 0;
  EXPECT_EQ(std::sscanf(containing(w1.output, "Track 01: data").at(0).c_str(), "Track %d: data %d", &track, &mb), 2);
  // The size is given in whole MB, rounded down: the file has 3 MiB and 5000 bytes, and the file
  // system around it does not bring it to 4.
  EXPECT_EQ(mb, 3);
  auto progress = containing(w1.output, "MB written (fifo");
  ASSERT_GE(progress.size(), 3u);
  int written = -1, total = -1, fifo = -1;
  // Four successful conversions prove that the fifo part is there as well, which separates these
  // lines from the first one, printed before any data has moved.
  EXPECT_EQ(std::sscanf(progress.back().c_str(), "Track %d: %d of %d MB written (fifo %d", &track, &written, &total, &fifo), 4);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(total, 3);
  EXPECT_TRUE(has(progress.back(), "(fifo 100%) [buf  99%]   8.0x.")) << progress.back();
  // Progress overwrites itself: carriage returns, never a line of its own.
  EXPECT_TRUE(has(w1.output, "Track 01:    0 of    3 MB written.\rTrack 01:    1 of    3 MB written (fifo")) << w1.output;
  EXPECT_FALSE(has(w1.output, "99%]   8.0x.\n"));
  size_t fixating = w1.output.find("\nFixating...\n");
  ASSERT_NE(fixating, std::string::npos);
  // The search starts at the fixating line, so the time must be reported after it.
  EXPECT_NE(w1.output.find("\nFixating time:", fixating), std::string::npos);

  ProgramResult ms = cdrecord({"dev=0,0,0", "-msinfo"});
  ASSERT_EQ(ms.status, 0);
  // The second session starts 11400 blocks after the end of the first; an image of 2000 blocks
  // would put it at 13400.
  int64_t next = blocks1 + 11400;
  // As wodim, it warns about the "b,t,l" address first, on standard error.
  EXPECT_EQ(lines(ms.output).back(), "0," + std::to_string(next));
  EXPECT_TRUE(has(lines(ms.output).front(), "deprecated pseudo SCSI syntax")) << ms.output;

  std::string dir2 = work + "/two.d";
  std::filesystem::create_directories(dir2);
  writeFile(dir2 + "/two.txt", "second session\n");
  std::string image2 = work + "/two.iso";
  // With -C and -M mkisofs reads the first session from the medium file and writes an image of the
  // second alone, with addresses counted from the new start. It is therefore valid only when
  // written at exactly that block.
  ProgramResult mk = runProgram({"mkisofs", "-quiet", "-R", "-C", "0," + std::to_string(next), "-M", mediumOf("w"),
                                 "-o", image2, dir2});
  ASSERT_EQ(mk.status, 0) << mk.output;
  int64_t blocks2 = fileSize(image2) / 2048;
  // Data from standard input has no size that could be looked up, so tsize announces it in
  // advance; the trailing s means sectors.
  ProgramResult w2 = cdrecord({"dev=0,0,0", "-multi", "-v", "-waiti", "tsize=" + std::to_string(blocks2) + "s",
                               "-data", "-"},
                              image2);
  ASSERT_EQ(w2.status, 0) << w2.output;
  // The space used so far includes the gap between the sessions, so the start of the new one is
  // subtracted and not only the size of the first image.
  EXPECT_TRUE(has(w2.output, "Blocks current: " + std::to_string(359849 - next) + " "));

  ProgramResult toc = cdrecord({"dev=0,0,0", "-toc"});
  ASSERT_EQ(toc.status, 0) << toc.output;
  auto tocTracks = linesStartingWith(toc.output, "track:");
  // Two data tracks and the lead-out, which is listed as a track line too.
  ASSERT_EQ(tocTracks.size(), 3u) << toc.output;
  int no = 0, lba = -1;
  EXPECT_EQ(std::sscanf(tocTracks[0].c_str(), "track: %d lba: %d", &no, &lba), 2);
  EXPECT_EQ(lba, 0);
  EXPECT_EQ(std::sscanf(tocTracks[1].c_str(), "track: %d lba: %d", &no, &lba), 2);
  EXPECT_EQ(lba, next);
  EXPECT_EQ(std::sscanf(tocTracks[2].c_str(), "track: %d lba: %d", &no, &lba), 0) << "the lead-out has no number";
  EXPECT_TRUE(has(toc.output, "Driver flags   : MMC-3 SWABAUDIO BURNFREE\n"));

  ctl({"extract", "w", "1", work + "/s1.img"});
  ctl({"extract", "w", "2", work + "/s2.img"});
  // The extracted session equals the image byte for byte, so neither padding nor anything from the
  // gap may be part of it.
  EXPECT_EQ(fileContents(work + "/s1.img"), fileContents(image1));
  EXPECT_EQ(fileContents(work + "/s2.img"), fileContents(image2));
  // -T names the start of the session whose directory is read. Finding the file of the first
  // session there shows that the second one took over the earlier tree.
  ProgramResult listing = runProgram({"isoinfo", "-f", "-R", "-T", std::to_string(next), "-i", mediumOf("w")});
  EXPECT_TRUE(has(listing.output, "/one.txt") && has(listing.output, "/two.txt")) << listing.output;
  // Without -T the header of the first session is read, which is where the preparer text was
  // placed.
  ProgramResult header = runProgram({"isoinfo", "-d", "-i", mediumOf("w")});
  EXPECT_TRUE(has(header.output, "Data preparer id: Key: secret, alice")) << header.output;

  // Leaving out -multi closes the disc, so from here on there is no next address and no further
  // write.
  ProgramResult w3 = cdrecord({"dev=0,0,0", "-v", "-data", image1});
  ASSERT_EQ(w3.status, 0) << w3.output;
  EXPECT_TRUE(has(w3.output, "for single session.\n"));
  EXPECT_NE(cdrecord({"dev=0,0,0", "-msinfo"}).status, 0);
  ProgramResult w4 = cdrecord({"dev=0,0,0", "-multi", "-v", "-data", image1});
  EXPECT_NE(w4.status, 0);
  EXPECT_TRUE(has(w4.output, "Cannot read first writable address")) << w4.output;
  // The refused fourth write must leave no trace: the three tracks are those of the three
  // successful writes.
  EXPECT_EQ(trackLines("w").size(), 3u);
}

// The server in simulation hands mkisofs the medium file that the writer's address
// maps to; three sessions, each continuing the last through another address form.
TEST_F(CdrecordDummyTest, MkisofsContinuesTheDiscFromTheMediumFileOfTheWritersAddress) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  ::setenv("TRVsimulationDir", simDir.c_str(), 1);
  // SimDirectory runs inside the test process here, so it finds the drives only through the
  // environment variable set just above.
  EXPECT_EQ(SimDirectory::mediumFile("0,0,0"), mediumOf("w"));
  EXPECT_EQ(SimDirectory::mediumFile("7,7,7"), "");
  // There is a single drive, so only /dev/scd0 exists. As with an unknown address, the answer is
  // an empty string.
  EXPECT_EQ(SimDirectory::mediumFile("/dev/scd1"), "");

  std::string first = makeImage("s1", {{"one.txt", "first session\n"}});
  ASSERT_EQ(cdrecord({"dev=0,0,0", "-multi", "-data", first}).status, 0);
  const char* const addresses[] = {"0,0,0", "ATAPI:0,0,0", "/dev/scd0"};
  std::string names[] = {"one.txt", "two.txt", "three.txt"};
  std::string lastStart;
  for (int session = 2; session <= 3; ++session) {
    // The array is indexed from the first session, which was written above: session 2 goes through
    // the ATAPI form and session 3 through the device file.
    const char* dev = addresses[session - 1];
    SCOPED_TRACE(dev);
    auto msinfoLines = lines(cdrecord({std::string("dev=") + dev, "-msinfo"}).output);
    ASSERT_FALSE(msinfoLines.empty());
    std::string msinfo = msinfoLines.back();
    // The part after the comma is where the new session begins. After the loop it holds the start
    // of the third session, which the listing below needs.
    lastStart = msinfo.substr(msinfo.find(',') + 1);
    std::string dir = work + "/s" + std::to_string(session);
    std::filesystem::create_directories(dir);
    writeFile(dir + "/" + names[session - 1], "session " + std::to_string(session) + "\n");
    // The same options serve for measuring and for writing. A difference between the two runs
    // could make the announced size wrong for the data that follows.
    std::string mkisofs = "mkisofs -quiet -R -C " + msinfo + " -M " + SimDirectory::mediumFile(dev);
    // Standard error is thrown away so that the output is nothing but the number of blocks, which
    // atoll reads below.
    ProgramResult size = shell(mkisofs + " -print-size " + dir + " 2>/dev/null");
    ASSERT_EQ(size.status, 0) << size.output;
    // The image goes straight through the pipe and never becomes a file. The status of a pipeline
    // is normally that of its last command, here the recorder.
    ProgramResult w = shell(mkisofs + " " + dir + " | " + programPath("cdrecord-dummy") + " dev=" + dev + " -multi -v -waiti tsize=" +
                            std::to_string(std::atoll(size.output.c_str())) + "s -data -");
    ASSERT_EQ(w.status, 0) << w.output;
  }
  ProgramResult listing = runProgram({"isoinfo", "-f", "-R", "-T", lastStart, "-i", mediumOf("w")});
  for (const std::string& name : names) EXPECT_TRUE(has(listing.output, "/" + name)) << listing.output;
  // The first file is read through the directory of the third session, so it was carried over
  // twice and its address still has to point into session one.
  ProgramResult firstFile = runProgram({"isoinfo", "-R", "-T", lastStart, "-i", mediumOf("w"), "-x", "/one.txt"});
  EXPECT_EQ(firstFile.output, "first session\n");
}

TEST_F(CdrecordDummyTest, BlankingErasesRewritableDiscsOnly) {
  ctl({"add", "w", "cdwriter"});
  std::string image = makeImage("one", {{"a.txt", "a\n"}});
  struct Case {
    const char* type;
    size_t tracksLeft;
  } cases[] = {{"session", 1}, {"fast", 0}, {"all", 0}};
  // Each round starts with a fresh disc and writes two sessions, the second of which closes it.
  // Blanking the last session leaves one track, the other two types leave none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ctl({"insert", "w", "CD-RW"});
    ASSERT_EQ(cdrecord({"dev=0,0,0", "-multi", "-data", image}).status, 0);
    ASSERT_EQ(cdrecord({"dev=0,0,0", "-data", image}).status, 0);
    ProgramResult blank = cdrecord({"dev=0,0,0", std::string("blank=") + c.type, "speed=4", "-v"});
    EXPECT_EQ(blank.status, 0) << blank.output;
    EXPECT_TRUE(has(blank.output, "Blanking time:")) << blank.output;
    EXPECT_EQ(trackLines("w").size(), c.tracksLeft);
    // Blanked discs take a new session again, after what is left.
    ProgramResult again = cdrecord({"dev=0,0,0", "-multi", "-data", image});
    // The disc was closed before blanking, so this write succeeds only if blanking opened it
    // again.
    EXPECT_EQ(again.status, 0) << again.output;
  }
  ctl({"insert", "w", "CD-RW", "written"});
  ProgramResult help = cdrecord({"dev=0,0,0", "blank=help"});
  EXPECT_EQ(help.status, 0) << "as wodim, which lists the types and ends";
  EXPECT_TRUE(has(help.output, "Blanking options:\n") && has(help.output, "\tsession\t\tblank last session\n"));
  // Asking for help together with a real drive must not touch its disc.
  EXPECT_EQ(trackLines("w").size(), 1u);

  ctl({"insert", "w", "CD-RW"});
  ProgramResult blankToc = cdrecord({"dev=0,0,0", "-toc"});
  // A blank disc has no table of contents, so asking for one is an error and not an empty list.
  EXPECT_NE(blankToc.status, 0);
  EXPECT_TRUE(has(blankToc.output, "Cannot read TOC header")) << blankToc.output;

  ctl({"insert", "w", "CD-R", "written"});
  ProgramResult refused = cdrecord({"dev=0,0,0", "blank=fast", "-v"});
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(has(refused.output, "Sense Code: 0x30 Qual 0x00 (incompatible medium installed)")) << refused.output;
  // A CD-R cannot be erased, and the refusal has to leave the track that was on it.
  EXPECT_EQ(trackLines("w").size(), 1u);
}

TEST_F(CdrecordDummyTest, DummyWriteLeavesTheDiscBlank) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  ProgramResult w = cdrecord({"dev=0,0,0", "-dummy", "-v", "-data", makeImage("one", {{"a.txt", "a\n"}})});
  ASSERT_EQ(w.status, 0) << w.output;
  EXPECT_TRUE(has(w.output, "in dummy TAO mode for single session."));
  EXPECT_TRUE(trackLines("w").empty());
  // A dummy write must not even create the medium file, as its presence alone could look like a
  // written disc.
  EXPECT_FALSE(std::filesystem::exists(mediumOf("w")));
}

TEST_F(CdrecordDummyTest, AudioTracksAreStoredAsRawSectors) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  std::vector<std::string> tracks;
  std::string expected;
  // One length is not a whole number of 2352-byte audio sectors and the other is exactly two, so
  // rounding is tested both where it adds something and where it must not.
  for (int n : {3000, 2352 * 2}) {
    // The fill byte depends on the length, '4' for 3000 and '0' for 4704, which makes the two
    // tracks distinguishable in the joined result.
    std::string pcm(static_cast<size_t>(n), static_cast<char>('0' + n % 7));
    writeFile(work + "/pcm", pcm);
    ProgramResult sox = runProgram({"sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", "-",
                                    work + "/t" + std::to_string(n) + ".wav"},
                                   {}, work + "/pcm");
    ASSERT_EQ(sox.status, 0) << sox.output;
    tracks.push_back(work + "/t" + std::to_string(n) + ".wav");
    // Rounds up to whole sectors: 3000 gives (3000 + 2351) / 2352 = 2 sectors or 4704 bytes, and
    // 4704 stays as it is. The added bytes are zero, which is silence.
    pcm.resize((pcm.size() + 2351) / 2352 * 2352, '\0');
    expected += pcm;
  }
  ProgramResult w = cdrecord({"dev=0,0,0", "-v", "-pad", "-dao", tracks[0], tracks[1]});
  ASSERT_EQ(w.status, 0) << w.output;
  EXPECT_EQ(containing(w.output, ": audio ").size(), 2u) << w.output;
  // The option is spelled -dao, but the output calls the mode SAO.
  EXPECT_TRUE(has(w.output, "in real SAO mode")) << w.output;
  auto toc = linesStartingWith(cdrecord({"dev=0,0,0", "-toc"}).output, "track:");
  ASSERT_EQ(toc.size(), 3u);
  EXPECT_TRUE(has(toc[0], "control: 0 mode: -1")) << toc[0];
  ctl({"extract", "w", "1", work + "/audio.raw"});
  // The number given to extract selects a session, not a track: both audio tracks belong to
  // session 1 and come out one after the other.
  EXPECT_EQ(fileContents(work + "/audio.raw"), expected);
}

TEST_F(CdrecordDummyTest, PaddingLengthensADataTrackWithZeros) {
  ctl({"add", "w", "cdwriter"});
  std::string image = makeImage("one", {{"a.txt", "a\n"}});
  int64_t blocks = fileSize(image) / 2048;
  struct Case {
    std::vector<std::string> options;
    int64_t extra;
  } cases[] = {{{"-pad"}, 15}, {{"padsize=100s"}, 100}, {{"-pad", "padsize=3s"}, 3}, {{}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    ctl({"insert", "w", "CD-R"});
    std::vector<std::string> args = {"dev=0,0,0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-data", image});
    ASSERT_EQ(cdrecord(args).status, 0);
    EXPECT_EQ(trackLines("w"), std::vector<std::string>{"track 1 session 1 start 0 length " +
                                                         std::to_string(blocks + c.extra) + " data closed"});
    ctl({"extract", "w", "1", work + "/s.img"});
    // The padding is compared as well: 15 extra sectors are 15 * 2048 = 30720 zero bytes behind
    // the image.
    EXPECT_EQ(fileContents(work + "/s.img"), fileContents(image) + std::string(static_cast<size_t>(c.extra) * 2048, '\0'));
  }
}

TEST_F(CdrecordDummyTest, IsosizeCopyReadsTheMasterFromTheReadersDeviceFile) {
  // The reader is added first and takes 0,0,0, so the writer is found at 0,1,0.
  ctl({"add", "reader", "cdrom"});
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "reader", "CD-ROM", "preparer=master"});
  ctl({"insert", "w", "CD-R"});
  std::string device = simctl({"device", "reader"}).output;
  // The printed path ends in a newline, which would otherwise become part of the file name.
  device.pop_back();
  // -isosize takes the length of the track from the file system header on the source, so reading
  // from a device needs no separate size.
  ProgramResult copy = cdrecord({"dev=0,1,0", "-v", "-isosize", device});
  ASSERT_EQ(copy.status, 0) << copy.output;
  ctl({"extract", "reader", "1", work + "/master.img"});
  ctl({"extract", "w", "1", work + "/copy.img"});
  // Two empty files would compare equal too, so the master is first shown to hold something.
  EXPECT_GT(fileSize(work + "/master.img"), 0);
  EXPECT_EQ(fileContents(work + "/copy.img"), fileContents(work + "/master.img"));
}

TEST_F(CdrecordDummyTest, RefusedWritesNameTheirReason) {
  // The addresses in the cases follow from the order here: the CD writer gets 0,0,0, the DVD
  // writer 0,1,0 and the reading drive 0,2,0.
  ctl({"add", "w", "cdwriter"});
  ctl({"add", "dvd", "dvdwriter"});
  ctl({"add", "rom", "cdrom"});
  std::string image = makeImage("one", {{"a.txt", "a\n"}});
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    const char* dev;
    const char* expected;
  } cases[] = {
      {"no disc", {"takeout", "w"}, "0,0,0", "Sense Code: 0x3A Qual 0x01"},
      {"DVD in the drive", {"insert", "dvd", "DVD+RW"}, "0,1,0", "(perhaps a DVD+RW)"},
      {"pressed disc", {"insert", "w", "CD-ROM"}, "0,0,0", "(cannot write medium - incompatible format)"},
      {"reading drive", {"insert", "rom", "CD-R"}, "0,2,0", "Sorry, no CD/DVD-Recorder"},
      {"full disc", {"insert", "w", "CD-R", "capacity=100"}, "0,0,0",
       "Sense Code: 0x63 Qual 0x00 (end of user area encountered on this track)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each insert replaces the disc that an earlier case left in the drive, so the cases do not
    // build on each other.
    ctl(c.setup);
    ProgramResult w = cdrecord({std::string("dev=") + c.dev, "-v", "-data", image});
    EXPECT_NE(w.status, 0) << w.output;
    EXPECT_TRUE(has(w.output, c.expected)) << w.output;
  }
}

TEST_F(CdrecordDummyTest, InjectedFaultsShowInTheOutput) {
  ctl({"add", "w", "cdwriter"});
  std::string image = makeImage("one", {{"big.bin", std::string(2 * 1024 * 1024, 'b')}});

  ctl({"insert", "w", "CD-R"});
  ctl({"fault", "w", "writeError=100"});
  ProgramResult failed = cdrecord({"dev=0,0,0", "-multi", "-v", "-data", image});
  EXPECT_NE(failed.status, 0);
  size_t cdb = failed.output.find("CDB:  2A");
  ASSERT_NE(cdb, std::string::npos) << failed.output;
  // The sense code is searched for from the failed write command onwards, so an earlier one in the
  // output cannot satisfy the check.
  EXPECT_NE(failed.output.find("Sense Code: 0x0C Qual 0x00 (write error)", cdb), std::string::npos);
  // The error strikes at block 100, so blocks 0 to 99 are on the disc and the track stays open.
  EXPECT_EQ(trackLines("w"), std::vector<std::string>{"track 1 session 1 start 0 length 100 data open"});
  EXPECT_NE(cdrecord({"dev=0,0,0", "-multi", "-data", image}).status, 0) << "a spoilt disc takes nothing more";

  // Clearing and setting in one call works from left to right: the write error goes and the new
  // fault stays.
  ctl({"fault", "w", "clear", "mayNotFit=1"});
  ctl({"insert", "w", "CD-R"});
  ProgramResult warned = cdrecord({"dev=0,0,0", "-v", "-data", image});
  size_t warning = warned.output.find("WARNING: Data may not fit on current disk.");
  ASSERT_NE(warning, std::string::npos) << warned.output;
  // The warning must come before the countdown, while the write can still be stopped without harm
  // to the disc.
  EXPECT_LT(warning, warned.output.find("Last chance to quit"));

  ctl({"fault", "w", "clear", "hang=write"});
  ctl({"insert", "w", "CD-R"});
  // The last argument limits the run to two seconds, and a grace time of zero keeps the countdown
  // from using them up before the write begins.
  ProgramResult hung = tool("cdrecord-dummy", {"dev=0,0,0", "-v", "gracetime=0", "-data", image}, "", 2);
  // A process ended by a signal is reported as 128 plus its number, so SIGKILL gives 128 + 9 =
  // 137. Together with the next two checks this places the hang between the start of the track and
  // fixating.
  EXPECT_EQ(hung.status, 128 + SIGKILL) << hung.output;
  EXPECT_TRUE(has(hung.output, "Starting new track")) << hung.output;
  EXPECT_FALSE(has(hung.output, "Fixating"));
  // The killed tool let go of the drive.
  ctl({"fault", "w", "clear", "hang=fixate:1"});
  ProgramResult late = cdrecord({"dev=0,0,0", "-v", "-data", image});
  // This hang has a number behind the colon and ends by itself, so the write is only delayed and
  // still succeeds.
  EXPECT_EQ(late.status, 0) << late.output;
}

TEST_F(CdrecordDummyTest, FaultsForTheRarerLinesOfAWrite) {
  ctl({"add", "w", "cdwriter"});
  std::string image = makeImage("one", {{"a.txt", "a\n"}});
  struct Case {
    const char* fault;
    int status;  // 128 + SIGKILL: still waiting when the test gave up on it
    const char* expected;
  } cases[] = {
      {"reload=1", 128 + SIGKILL, "\nRe-load disk and hit <CR>\n"},
      {"highSpeed=1", 255, "cdrecord-dummy: Trying to use high speed medium on low speed writer.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The disc is rewritable so that blanking would be allowed, and only the fault can be what
    // stops it.
    ctl({"insert", "w", "CD-RW"});
    ctl({"fault", "w", "clear", c.fault});
    // An empty string stands for an ordinary write and the other value for blanking; both must
    // meet the fault before any writing starts.
    for (std::string blank : {"", "blank=fast"}) {
      ProgramResult r = tool("cdrecord-dummy", {"dev=0,0,0", "-v", blank.empty() ? image : blank}, "", 2);
      EXPECT_EQ(r.status, c.status) << r.output;
      EXPECT_TRUE(has(r.output, c.expected)) << r.output;
      EXPECT_FALSE(has(r.output, "Starting to write")) << r.output;
    }
    EXPECT_TRUE(trackLines("w").empty());
  }
}

TEST_F(CdrecordDummyTest, ProbeReportsTheTrayInModeSenseDataAndWarnsWithoutRoot) {
  ctl({"add", "w", "cdwriter"});
  ctl({"fault", "w", "modeSense=1"});
  // The third byte is odd exactly when the tray is open.
  struct Case {
    std::vector<std::string> setup;
    const char* data;
  } cases[] = {{{"open", "w"}, "Mode Sense Data 00 1e 71 "},
               {{"close", "w"}, "Mode Sense Data 00 1e 70 "},
               {{"insert", "w", "CD-R"}, "Mode Sense Data 00 1e 10 "},
               {{"insert", "w", "CD-RW"}, "Mode Sense Data 00 1e 20 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    ctl(c.setup);
    ProgramResult probe = cdrecord({"dev=/dev/scd0", "-inq", "-V"});
    // Only the third byte varies: 71 for an open tray, 70 for a closed empty one, 10 with a CD-R
    // and 20 with a CD-RW.
    EXPECT_TRUE(has(probe.output, c.data)) << probe.output;
    // The mode data has to be printed before the test unit ready command, so its position counts
    // as well as its presence.
    EXPECT_LT(probe.output.find("Mode Sense Data"), probe.output.find("CDB:  00 00 00 00 00 00"));
  }

  ctl({"insert", "w", "CD-R", "written"});
  ctl({"fault", "w", "clear", "notRoot=1"});
  ProgramResult ms = cdrecord({"dev=/dev/scd0", "-msinfo"});
  ASSERT_EQ(ms.status, 0) << ms.output;
  auto msLines = lines(ms.output);
  // Besides the answer there is only the warning about the missing rights. The one about the
  // address form is absent because the drive is named by its device file.
  ASSERT_EQ(msLines.size(), 2u) << ms.output;
  EXPECT_EQ(msLines[0], "cdrecord-dummy: Operation not permitted. Warning: Cannot raise RLIMIT_MEMLOCK limits.");
  int first = -1, next = -1;
  EXPECT_EQ(std::sscanf(msLines[1].c_str(), "%d,%d", &first, &next), 2) << msLines[1];
  ProgramResult w = cdrecord({"dev=/dev/scd0", "-multi", "-data", makeImage("one", {{"a.txt", "a\n"}})});
  // Missing root rights bring warnings only; this one about the scheduler shows up when writing.
  EXPECT_TRUE(has(w.output, "WARNING: Cannot set RR-scheduler")) << w.output;
}

TEST_F(CdrecordDummyTest, FlipByteFaultSpoilsOneByteOfTheNextWriteOnly) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  // The file alone has 300000 bytes, so the offset 100000 lies well inside the image.
  std::string image = makeImage("one", {{"big.bin", std::string(300000, 'q')}});
  ctl({"fault", "w", "flipByte=100000"});
  ASSERT_EQ(cdrecord({"dev=0,0,0", "-multi", "-data", image}).status, 0);
  ASSERT_EQ(cdrecord({"dev=0,0,0", "-data", image}).status, 0);
  std::string expected = fileContents(image);
  ctl({"extract", "w", "1", work + "/s1.img"});
  ctl({"extract", "w", "2", work + "/s2.img"});
  std::string first = fileContents(work + "/s1.img");
  // The loop below indexes both strings with the same counter, so a shorter track must end the
  // test here.
  ASSERT_EQ(first.size(), expected.size());
  std::vector<size_t> differing;
  for (size_t i = 0; i < first.size(); ++i)
    if (first[i] != expected[i]) differing.push_back(i);
  // Comparing the whole list of positions demands that this byte differs and that no other one
  // does.
  EXPECT_EQ(differing, std::vector<size_t>{100000});
  EXPECT_EQ(fileContents(work + "/s2.img"), expected) << "the fault is used up";
}

TEST_F(CdrecordDummyTest, WriteStoppedAtLastChanceLeavesTheDiscUntouched) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  std::string image = makeImage("one", {{"a.txt", "a\n"}});
  // The reader goes away as soon as it has seen the line, which the count down
  // continues with backspaces, as the server stops cdrecord there when the disc
  // would end up too full.
  ProgramResult stopped = runProgram(
      {"bash", "-c",
       programPath("cdrecord-dummy") + " dev=0,0,0 -multi -v gracetime=30 -data " + image +
           " | while IFS= read -r -d $'\\b' piece; do case $piece in *'Last chance'*) echo \"$piece\"; exit;; esac; done"},
      env);
  // The text comes from the echo of the reading loop, which shows that the loop saw the line and
  // left there instead of running out of input.
  EXPECT_TRUE(has(stopped.output, "Last chance to quit")) << stopped.output;
  EXPECT_TRUE(trackLines("w").empty());
  // The interrupted run must not have kept the drive locked or marked the disc, so a normal write
  // still becomes the first track.
  EXPECT_EQ(cdrecord({"dev=0,0,0", "-multi", "-data", image}).status, 0);
  EXPECT_EQ(trackLines("w").size(), 1u);
}

TEST_F(CdrecordDummyTest, SlowDriveTakesTheTimeOfItsSpeed) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  // At 1x a first lead-out takes 11250 / 75 * 1.4 = 210 seconds; a hundred times
  // quicker, that is still 2.1 seconds.
  ctl({"fault", "w", "slow=100"});
  auto begin = std::chrono::steady_clock::now();
  // The countdown is switched off, as its seconds would count towards the measured time and could
  // hide a drive that is too quick.
  ProgramResult w = cdrecord({"dev=0,0,0", "speed=1", "gracetime=0", "-data", makeImage("one", {{"a.txt", "a\n"}})});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_EQ(w.status, 0) << w.output;
  // The limit lies a little below the expected 2.1 seconds. There is no upper limit, since a busy
  // machine may take longer.
  EXPECT_GE(seconds, 2.0);
}

TEST_F(CdrecordDummyTest, ConcurrentWritesToOneDriveTakeTurns) {
  ctl({"add", "w", "cdwriter"});
  ctl({"insert", "w", "CD-R"});
  std::string image = makeImage("one", {{"big.bin", std::string(1024 * 1024, 'c')}});
  std::string cmd = programPath("cdrecord-dummy") + " dev=0,0,0 -multi -data " + image + " >/dev/null";
  // In the shell, wait without arguments returns 0 whatever the background jobs did, so it is the
  // two tracks below that show both writes succeeded.
  ProgramResult both = shell(cmd + " & " + cmd + " & wait");
  ASSERT_EQ(both.status, 0) << both.output;
  auto tracks = trackLines("w");
  ASSERT_EQ(tracks.size(), 2u);
  int64_t blocks = fileSize(image) / 2048;
  // If the writes had overlapped, the second could not start exactly 11400 blocks behind the
  // complete first one: with 700 blocks each it begins at 12100.
  EXPECT_EQ(tracks[1], "track 2 session 2 start " + std::to_string(blocks + 11400) + " length " +
                           std::to_string(blocks) + " data closed");
}

TEST_F(CdrecordDummyTest, VersionAndHelpPassTheEnvironmentChecks) {
  // No drive has been added, so the version must be available without one.
  ProgramResult version = cdrecord({"-version"});
  ASSERT_EQ(version.status, 0);
  char first[64], second[64];
  std::string line = lines(version.output).at(0);
  // The width of 63 leaves room for the terminating zero in the 64-byte arrays.
  ASSERT_EQ(std::sscanf(line.c_str(), "%63s %63s", first, second), 2);
  // The first two words of the line are looked at separately, as a DVD mark in them would make the
  // program pass for a DVD variant.
  EXPECT_EQ(std::string(first).find("DVD"), std::string::npos);
  EXPECT_EQ(std::string(first).find("dvd"), std::string::npos);
  EXPECT_EQ(std::string(second).find("dvd"), std::string::npos);
  EXPECT_TRUE(has(line, "dummy")) << line;
  EXPECT_TRUE(has(cdrecord({"-help"}).output, "gracetime=#"));
  // The program file itself is searched, so the word may not occur even in a string that is never
  // printed.
  EXPECT_FALSE(has(fileContents(programPath("cdrecord-dummy")), "resmgr"));
}

}  // namespace
