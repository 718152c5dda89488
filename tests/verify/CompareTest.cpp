// TRVverify-dummy comparing simulated discs written with the real mkisofs with
// their sources: directories under each name flavour, images, copies.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>

#include "VerifyFixture.h"
#include "support/FileContents.h"

namespace {

namespace fs = std::filesystem;

// A disc made this way carries the Joliet names as well as the Rock Ridge ones.
// UnreadableDirectoryIsOneDifference damages only a block of the Rock Ridge tree and expects an
// error, so the comparison has to read that tree when both are there.
const std::vector<std::string> kRockRidge = {"-joliet", "-rational-rock"};
const std::vector<std::string> kJoliet = {"-joliet"};
// No option at all leaves just the plain ISO 9660 names, the flavour that changes names the most.
const std::vector<std::string> kIso9660 = {};

// Bytes that differ from block to block, so that a misplaced extent cannot pass.
std::string pattern(size_t size, char seed) {
  std::string s(size, '\0');
  // The term i * 7 repeats every 256 bytes, so blocks of 2048 bytes differ by i / 2048 alone:
  // block 0 starts with `seed`, block 1 with seed + 1. The sequence starts over after 256 blocks
  // (512 KiB), well beyond the 147 blocks of big.bin. A shorter pattern with the same seed is a
  // prefix of a longer one, which is how the tests find big.bin on the disc.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 2048);
  return s;
}

// Names that each of mkisofs's renamings changes: case, odd characters, dots,
// lengths beyond 31 and 64 characters, UTF-8.
std::map<std::string, std::string> sessionFiles() {
  // The names under clash/ become alike once odd characters turn into underscores and case is
  // lost. Their contents tell them apart: "22", "333" and "4444" by length, while "1" and "5" have
  // the same length and differ in the byte alone, so a mix-up of a-b and a+b shows only as a
  // content difference.
  return {{"README.txt", "read me\n"},
          {"big.bin", pattern(300000, 'b')},
          {"docs/Odd Name (1).TXT", "odd"},
          {"docs/a.b.c", "dots"},
          {"docs/.hidden", "hidden"},
          {"docs/\xc3\xbcml\xc3\xa4ut.txt", "utf-8"},
          {"docs/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe5\x90\x8d\xe5\x89\x8d.txt", "three-byte characters"},
          {"docs/a name that is far longer than thirty-one characters.text", "long"},
          {"deep/er/still/file", "deep"},
          // Rock Ridge names this long go on in a continuation area.
          {"long/" + std::string(240, 'n'), "long name"},
          {"long/" + std::string(200, 'd') + "/" + std::string(230, 'f'), "in a long directory"},
          {"dir.with.dots/inner.txt", "inner"},
          {"clash/a-b", "1"},
          {"clash/a+b", "5"},
          {"clash/a_b", "22"},
          {"clash/a b", "333"},
          {"clash/A_B", "4444"},
          {"empty/", ""},
          {"zero", ""}};
}

// The tests share one order: build a tree, burn it, then change either the tree or the medium
// file, and run the dummy on both. Changing the tree before the burn would put the change on the
// disc too.
class CompareTest : public VerifyFixture {
 public:
  // A drive "w1" holding one session of `tree` made with `flavour`.
  void burn(const std::string& tree, const std::vector<std::string>& flavour) {
    // The first drive added is /dev/scd0 and the next /dev/scd1; the device names in the tests
    // rest on this order.
    addDrive("w1");
    // A failed ASSERT leaves only this method, not the test that called it, and it compiles only
    // in a function returning void.
    ASSERT_EQ(simctl({"insert", "w1", "CD-R"}).status, 0);
    writeSession("w1", mkisofs(tree, flavour, work + "/session.iso"));
  }
  // The raw blocks of the disc, 2048 bytes each, so that a byte offset in this file divided by
  // 2048 is the block number that the fault settings and the error messages use.
  std::string medium() const { return driveDir("w1") + "/medium"; }

  // Where `content` starts in the medium file, in bytes; -1 when it is not there.
  int64_t find(const std::string& content) const {
    std::string bytes = fileContents(medium());
    // The first match counts, so `content` has to be something that occurs nowhere earlier on the
    // disc.
    size_t at = bytes.find(content);
    return at == std::string::npos ? -1 : static_cast<int64_t>(at);
  }
  void flipByte(int64_t offset) const {
    std::fstream f(medium(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = static_cast<char>(f.get());
    // Reading moved the position on by one, and a stream open both ways needs a seek between a
    // read and a write.
    f.seekp(offset);
    // XOR with a value other than zero changes any byte, whatever it was; a second flip at the
    // same offset would restore it.
    f.put(static_cast<char>(c ^ 0x55));
  }
};

TEST_F(CompareTest, EqualDiscsPassUnderEveryNameFlavour) {
  for (const auto& [label, flavour] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Rock Ridge", kRockRidge}, {"Joliet", kJoliet}, {"ISO 9660", kIso9660}}) {
    SCOPED_TRACE(label);
    // A simulation directory of its own for each round, so that adding "w1" does not meet the
    // drive of the round before. The environment and simDir have to name the same place.
    env["TRVsimulationDir"] = simDir = work + "/sim-" + label;
    std::string tree = makeTree("tree-" + label, sessionFiles());
    // Of the three flavours only Rock Ridge can record a symbolic link, yet none of the runs may
    // report this one as a difference.
    fs::create_symlink("README.txt", tree + "/link-to-readme");
    burn(tree, flavour);
    ProgramResult r = dummy({tree, "/dev/scd0"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(errorLines(r.output), std::vector<std::string>{}) << r.output;
    std::vector<std::string> out = lines(r.output);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), "verified 0 MB: no differences");
    // The files come to about 300 kB: the progress line already gives 1 as its total, while the
    // summary counts 0 MB.
    EXPECT_EQ(out.front(), "0 MB, 1");
  }
}

TEST_F(CompareTest, ReportsEachDifferenceWithItsFileAndOffset) {
  struct Case {
    // Also part of the directory names of the case, so it must be unique and hold no slash.
    std::string label;
    // Runs after the burn, on the source tree or on the medium.
    std::function<void(CompareTest&, const std::string& tree)> change;
    std::vector<std::string> expected;
  };
  // Known only once a disc is burnt, so the cases capture it by reference and set it anew for
  // their own disc.
  int64_t bigAt = 0;  // where big.bin starts in the medium
  std::vector<Case> cases = {
      {"missing file",
       [](CompareTest&, const std::string& tree) { writeFile(tree + "/docs/new.txt", "new"); },
       {"error: docs/new.txt: missing on the disc"}},
      {"missing directory",
       [](CompareTest&, const std::string& tree) { fs::create_directories(tree + "/deep/new"); },
       {"error: deep/new/: missing on the disc"}},
      {"size", [](CompareTest&, const std::string& tree) { writeFile(tree + "/README.txt", "read me!\n"); },
       {"error: README.txt: 8 bytes on the disc, 9 here"}},
      {"a directory here, a file there",
       [](CompareTest&, const std::string& tree) {
         // The file has to go first, as no directory can be made over it.
         fs::remove(tree + "/zero");
         fs::create_directory(tree + "/zero");
       },
       {"error: zero: a directory here, a file on the disc"}},
      {"content on the disc",
       [&bigAt](CompareTest& t, const std::string&) {
         bigAt = t.find(pattern(4096, 'b'));
         // Offset 123456 is byte 576 of the file's block 60 (60 * 2048 = 122880), so the report
         // must give the exact byte and not the start of a block.
         t.flipByte(bigAt + 123456);
       },
       {"error: big.bin: content differs at offset 123456"}},
      {"content of the last partial block",
       [&bigAt](CompareTest& t, const std::string&) {
         bigAt = t.find(pattern(4096, 'b'));
         // The last byte of the file: 146 whole blocks end at 299008, and the remaining 992 bytes
         // share their block with padding that is no part of the file.
         t.flipByte(bigAt + 299999);
       },
       {"error: big.bin: content differs at offset 299999"}},
      {"unreadable block",
       [&bigAt](CompareTest& t, const std::string&) {
         bigAt = t.find(pattern(4096, 'b'));
         // Block 3 of the file starts at 3 * 2048 = 6144, the offset in the expected message.
         ASSERT_EQ(t.simctl({"fault", "w1", "readError=" + std::to_string(bigAt / 2048 + 3)}).status, 0);
       },
       {}},
      {"several at once",
       [](CompareTest&, const std::string& tree) {
         // "DOTS" is as long as "dots", so this shows up only when contents are compared; "deeper"
         // is longer than "deep" and is reported by its size alone.
         writeFile(tree + "/docs/a.b.c", "DOTS");
         writeFile(tree + "/deep/er/still/file", "deeper");
         writeFile(tree + "/empty/new", "");
       },
       // What the directories show first, then the contents in the order of the disc.
       {"error: deep/er/still/file: 4 bytes on the disc, 6 here", "error: empty/new: missing on the disc",
        "error: docs/a.b.c: content differs at offset 0"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    env["TRVsimulationDir"] = simDir = work + "/sim-" + c.label;
    std::string tree = makeTree("tree-" + c.label, sessionFiles());
    burn(tree, kRockRidge);
    c.change(*this, tree);
    // The message names a block of the disc, which is not known until the change above has located
    // big.bin.
    if (c.label == "unreadable block")
      c.expected = {"error: big.bin: unreadable block " + std::to_string(bigAt / 2048 + 3) + " at offset 6144"};
    ProgramResult r = dummy({tree, "/dev/scd0"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(errorLines(r.output), c.expected) << r.output;
    std::string summary = "verified 0 MB: " + std::to_string(c.expected.size()) +
                          (c.expected.size() == 1 ? " difference" : " differences");
    EXPECT_EQ(lines(r.output).back(), summary);
  }
}

TEST_F(CompareTest, UnreadableDirectoryIsOneDifference) {
  std::string tree = makeTree("tree", sessionFiles());
  burn(tree, kRockRidge);
  // The directory "deep" holds one entry, "er": its block holds the Rock Ridge
  // name entry of "er" (signature, length, version, flags, name).
  std::string bytes = fileContents(medium());
  // The entry is 7 bytes long, as its third byte says: two of signature, then length, version,
  // flags and the two letters of the name. The literal is split because the "e" of "er" would
  // otherwise be read as another hex digit of \x00, and the length is given because of the zero
  // byte.
  size_t dir = bytes.find(std::string("NM\x07\x01\x00" "er", 7));
  ASSERT_NE(dir, std::string::npos);
  int64_t block = static_cast<int64_t>(dir / 2048);
  ASSERT_EQ(simctl({"fault", "w1", "readError=" + std::to_string(block)}).status, 0);
  ProgramResult r = dummy({tree, "/dev/scd0"});
  EXPECT_EQ(r.status, 1) << r.output;
  // The files below "deep" cannot be looked up any more, yet they are not reported one by one as
  // missing.
  EXPECT_EQ(errorLines(r.output), std::vector<std::string>{"error: deep/: unreadable block " + std::to_string(block)})
      << r.output;
}

// A directory record whose name claims more than its record holds is a damaged
// directory, not a read beyond it.
TEST_F(CompareTest, DirectoryRecordLongerThanItsBlockIsOneDifference) {
  std::string tree = makeTree("tree", sessionFiles());
  burn(tree, kJoliet);
  // The Joliet record of "inner.txt": its name in UCS-2, the name's length before it.
  std::string bytes = fileContents(medium());
  // Nine characters of two bytes each, high byte first, make the 18 bytes that the check of the
  // length byte expects.
  size_t name = bytes.find(std::string("\0i\0n\0n\0e\0r\0.\0t\0x\0t", 18));
  ASSERT_NE(name, std::string::npos);
  ASSERT_EQ(static_cast<uint8_t>(bytes[name - 1]), 18);
  {
    // The inner block closes the stream, so that the changed byte is in the file before the tool
    // reads it.
    std::fstream f(medium(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(name - 1));
    // 0xf0 claims a name of 240 bytes, far more than the 18 that are there.
    f.put(static_cast<char>(0xf0));
  }
  ProgramResult r = dummy({tree, "/dev/scd0"});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(errorLines(r.output), std::vector<std::string>{"error: dir.with.dots/: a damaged directory record in block " +
                                                           std::to_string(name / 2048)})
      << r.output;
}

// mkisofs moves directories nested deeper than eight levels to "rr_moved" and
// leaves an empty file in their place.
TEST_F(CompareTest, RockRidgeFindsTheDirectoriesMovedForTheirDepth) {
  std::string tree = makeTree("tree", {{"1/2/3/4/5/6/7/8/9/deep.txt", "deep"}, {"top.txt", "top"}});
  burn(tree, kRockRidge);
  ProgramResult equal = dummy({tree, "/dev/scd0"});
  EXPECT_EQ(equal.status, 0) << equal.output;
  // The same length as before, so that the moved file has to be found and its content read for the
  // difference to show.
  writeFile(tree + "/1/2/3/4/5/6/7/8/9/deep.txt", "DEEP");
  writeFile(tree + "/1/2/3/4/5/6/7/8/new.txt", "new");
  ProgramResult changed = dummy({tree, "/dev/scd0"});
  EXPECT_EQ(errorLines(changed.output),
            (std::vector<std::string>{"error: 1/2/3/4/5/6/7/8/new.txt: missing on the disc",
                                      "error: 1/2/3/4/5/6/7/8/9/deep.txt: content differs at offset 0"}));
}

// The second session imports the first: the disc's last session holds both
// trees, and each one verifies against it.
TEST_F(CompareTest, MultisessionDiscIsReadFromItsLastSession) {
  // Both trees have a directory "shared", which the second session merges. Each tree thus meets a
  // file on the disc that it lacks itself, and that must not count as a difference.
  std::string first = makeTree("first", {{"one.txt", "first session"}, {"shared/a", pattern(5000, 'a')}});
  std::string second = makeTree("second", {{"two.txt", "second session"}, {"shared/b", pattern(7000, 'c')}});
  addDrive("w1");
  ASSERT_EQ(simctl({"insert", "w1", "CD-R"}).status, 0);
  int64_t start1 = writeSession("w1", mkisofs(first, kRockRidge, work + "/first.iso"));
  int64_t next = SimDrive::load(driveDir("w1"))->nextWritable();
  std::string image2 = mkisofs(second, kRockRidge, work + "/second.iso",
                               {"-C", std::to_string(start1) + "," + std::to_string(next), "-M", medium()});
  // The image was made for block `next`, and its block numbers count from the start of the disc,
  // so it is valid only when written exactly there.
  ASSERT_EQ(writeSession("w1", image2), next);

  for (const std::string& tree : {first, second}) {
    ProgramResult r = dummy({tree, "/dev/scd0"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(errorLines(r.output), std::vector<std::string>{}) << r.output;
  }
  // The image reference is compared from the last session's start.
  ProgramResult image = dummy({image2, "/dev/scd0"});
  EXPECT_EQ(image.status, 0) << image.output;
  // A file only in the first session's tree, changed after the second session
  // was written: found in the last session, which imported it.
  writeFile(first + "/one.txt", "first sessioN");
  ProgramResult changed = dummy({first, "/dev/scd0"});
  EXPECT_EQ(errorLines(changed.output), std::vector<std::string>{"error: one.txt: content differs at offset 12"});
}

TEST_F(CompareTest, ImageReferenceComparesTheSessionsBytes) {
  std::string tree = makeTree("tree", sessionFiles());
  std::string image = mkisofs(tree, kRockRidge, work + "/image.iso");
  addDrive("w1");
  ASSERT_EQ(simctl({"insert", "w1", "CD-R"}).status, 0);
  writeSession("w1", image);
  ProgramResult equal = dummy({"maxSpeed=8", image, "/dev/scd0"});
  EXPECT_EQ(equal.status, 0) << equal.output;
  // Here the whole image counts, with its directories and padding, and not just the files'
  // contents as in a comparison with a tree.
  EXPECT_EQ(lines(equal.output).back(), "verified 1 MB: no differences");

  // The session starts at block 0, so an offset in the medium is the same offset in the image.
  int64_t at = find(pattern(4096, 'b')) + 10;
  flipByte(at);
  ProgramResult differs = dummy({image, "/dev/scd0"});
  EXPECT_EQ(differs.status, 1) << differs.output;
  EXPECT_EQ(errorLines(differs.output),
            std::vector<std::string>{"error: " + image + ": content differs at offset " + std::to_string(at)});

  // A disc shorter than the image: the drive cannot read past what was written.
  std::filesystem::resize_file(medium(), 20 * 2048);
  ProgramResult shorter = dummy({image, "/dev/scd0"});
  EXPECT_EQ(shorter.status, 1);
  EXPECT_EQ(errorLines(shorter.output),
            std::vector<std::string>{"error: " + image + ": unreadable block 20 at offset 40960"});
}

TEST_F(CompareTest, DeviceReferenceComparesTheCopysDataTrack) {
  std::string tree = makeTree("tree", sessionFiles());
  std::string image = mkisofs(tree, kRockRidge, work + "/image.iso");
  addDrive("w1");
  addDrive("r1", "cdrom");
  ASSERT_EQ(simctl({"insert", "w1", "CD-R"}).status, 0);
  ASSERT_EQ(simctl({"insert", "r1", "CD-ROM", "written", "image=" + image}).status, 0);
  writeSession("w1", image);
  ProgramResult equal = dummy({"/dev/scd1", "/dev/scd0"});
  EXPECT_EQ(equal.status, 0) << equal.output;

  int64_t at = find(pattern(4096, 'b')) + 77;
  flipByte(at);
  ProgramResult differs = dummy({"/dev/scd1", "/dev/scd0"});
  EXPECT_EQ(differs.status, 1);
  EXPECT_EQ(errorLines(differs.output),
            std::vector<std::string>{"error: /dev/scd0: content differs from /dev/scd1 at offset " + std::to_string(at) +
                                     " (block " + std::to_string(at / 2048) + ")"});
  // The flipped byte is still on the copy, but it lies behind block 5, and the comparison ends at
  // the block that the reference cannot deliver.
  ASSERT_EQ(simctl({"fault", "r1", "readError=5"}).status, 0);
  ProgramResult unreadable = dummy({"/dev/scd1", "/dev/scd0"});
  EXPECT_EQ(errorLines(unreadable.output), std::vector<std::string>{"error: /dev/scd1: unreadable block 5"});
}

TEST_F(CompareTest, NothingToCompareFailsWithOneMessage) {
  std::string tree = makeTree("tree", {{"a", "a"}});
  addDrive("w1");
  addDrive("w2");
  ASSERT_EQ(simctl({"insert", "w1", "CD-R"}).status, 0);
  ASSERT_EQ(simctl({"insert", "w2", "CD-R"}).status, 0);
  // Twenty blocks of pattern written as a session: block 16, where an ISO 9660 volume descriptor
  // belongs, can be read but holds none. "w1" stays blank for the first case.
  writeSession("w2", makeTree("garbage", {{"g", pattern(40960, 'g')}}) + "/g");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{tree, "/dev/scd0"}, "error: /dev/scd0: the disc in /dev/scd0 is blank"},
      {{tree, "/dev/scd1"}, "error: /dev/scd1: no ISO 9660 volume in the session at block 0 of /dev/scd1"},
      {{tree, "/dev/scd9"}, "error: /dev/scd9: no simulated drive /dev/scd9"},
      {{work + "/missing.iso", "/dev/scd1"}, "error: " + work + "/missing.iso: cannot open"},
      {{"maxSpeed=fast", tree, "/dev/scd1"}, "usage"},
      {{tree}, "usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ProgramResult r = dummy(c.args);
    // Status 2 means that no comparison took place; 1 is kept for differences found and 3 for a
    // cancelled run.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

// A verify started on a paced drive, read until its first progress line.
class RunningVerify {
 public:
  RunningVerify(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      _exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; with that still open, reading would never
    // come to an end of file.
    out_ = ::fdopen(fds[0], "r");
  }
  RunningVerify(const RunningVerify&) = delete;
  RunningVerify& operator=(const RunningVerify&) = delete;
  ~RunningVerify() {
    // Reached without wait() when an assertion ends the test early. After wait() the process id
    // may belong to another process, so nothing is killed then.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) std::fclose(out_);
  }
  pid_t pid() const { return pid_; }
  // Keeps the newline, so an empty string means the end of the output and not an empty line.
  std::string line() {
    char buf[1024];
    return out_ != nullptr && std::fgets(buf, sizeof buf, out_) != nullptr ? buf : "";
  }
  // Returns once the tool has closed its output. Call it before wait(), so that the tool cannot
  // hang on a full pipe while the test waits for it to end.
  std::string rest() {
    std::string text;
    for (std::string l; !(l = line()).empty();) text += l;
    return text;
  }
  // The wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  // Negative until wait() has stored a status; a real wait status is not negative.
  int status_ = -1;
};

// A drive read at its real speed takes seconds for 12 MB; both stops end it at
// once, and a cancel file planted by another user is no stop.
TEST_F(CompareTest, EndsAtOnceOnSigtermAndOnTheCancelFile) {
  std::string tree = makeTree("tree", {{"large.bin", pattern(12 << 20, 'l')}});
  burn(tree, kRockRidge);
  ASSERT_EQ(simctl({"fault", "w1", "slow=1"}).status, 0);
  enum Stop { kSigterm, kCancelFile, kPlantedFile };
  for (Stop stop : {kSigterm, kCancelFile, kPlantedFile}) {
    // Only root can give a file to another user.
    if (stop == kPlantedFile && ::geteuid() != 0) continue;
    SCOPED_TRACE(stop);
    // The run past a planted file reads to its end, at the drive's full speed.
    RunningVerify run({programPath("TRVverify-dummy"), stop == kPlantedFile ? "maxSpeed=32" : "maxSpeed=16", tree,
                       "/dev/scd0"},
                      env);
    // Once this line is here the tool is running and reading; a signal sent sooner could hit the
    // child before it had become the tool.
    ASSERT_EQ(run.line(), "0 MB, 12\n");
    // The id from fork is still the tool's own, since execv keeps it.
    std::string cancelFile = "/tmp/TRVcancel-" + std::to_string(run.pid());
    auto stopped = std::chrono::steady_clock::now();
    if (stop == kSigterm) {
      ::kill(run.pid(), SIGTERM);
    } else if (stop == kCancelFile) {
      writeFile(cancelFile, "");
    } else {
      // Owned by the other user before it appears: the tool polls all the while.
      std::string planted = cancelFile + ".planted";
      writeFile(planted, "");
      ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::rename(planted.c_str(), cancelFile.c_str()), 0);
    }
    std::string rest = run.rest();
    int status = run.wait();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    // No error when there is no such file. One left behind could stop a later run that is given
    // the same process id.
    std::filesystem::remove(cancelFile);
    ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    if (stop == kPlantedFile) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << rest;
      EXPECT_NE(rest.find("verified 12 MB: no differences"), std::string::npos) << rest;
      continue;
    }
    // The limit has to stay below the time that a full read of the 12 MB takes, or a stop that was
    // ignored would pass as well.
    EXPECT_LT(seconds, 2.0);
    if (stop == kCancelFile) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 3);
      // Just the 23 characters of the fixed text, since the amount that follows varies from run to
      // run.
      EXPECT_EQ(rest.substr(0, 23), "verify cancelled after ") << rest;
    } else {
      // On SIGTERM the tool dies of the signal itself, so its parent sees that in the wait status
      // and not as an exit code.
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
  }
}

}  // namespace
