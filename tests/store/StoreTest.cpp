// Tests of the spool store: directory names, slots and the waiting line, removal,
// the image-file reserve and reclaiming space on a full file system.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "proc/WriterStatus.h"
#include "StoreFixture.h"

using namespace storetest;

namespace {

struct DirNameCase {
  std::string owner;
  std::string session;
  std::string expected;
};

// Owner and session are joined by '-'. Because a '-' inside the owner becomes '_', the first '-'
// of a name marks where the owner ends. The cut applies to the joined name: 70 owner letters leave
// 63 plus the separator, and an 80-letter session name after "u-" keeps 62, both 64 in all. Dots
// are kept, since "..-.." is an ordinary name.
TEST(StoreDirName, ReplacesSeparatorsAndControlCharactersAndCutsToSixtyFour) {
  const std::string seventy(70, 'o');
  const DirNameCase cases[] = {
      {"a-b/c", "x/y", "a_b_c-x_y"},
      {"user", "", "user-"},
      {":host-joe", "0007", ":host_joe-0007"},
      {seventy, "s", std::string(63, 'o') + "-"},
      {"u", std::string(80, 'n'), "u-" + std::string(62, 'n')},
      {"..", "..", "..-.."},
      {"ev\nil", "a\rb\x7f", "ev_il-a_b_"},
  };
  for (const DirNameCase& c : cases) {
    std::string name = Store::sessionDirName(c.owner.c_str(), c.session.c_str());
    EXPECT_EQ(name, c.expected) << c.owner << " / " << c.session;
    EXPECT_LE(name.size(), 64u);
  }
}

// Each test gets a spool directory of its own. Stores are locals of the test body, so they are
// gone before the directory is; building a second store on the same directory imitates a server
// restart.
class StoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<Store> makeStore(int32_t maxOpenSessions = 3) {
    StoreSettings s = settingsFor(spool.path());
    s.maxOpenSessions = maxOpenSessions;
    return std::make_shared<Store>(s);
  }
  // Only computes the path, so a test can look for a directory that should not exist or plant one
  // before the store sees it.
  std::string sessionDir(const char* owner, const char* name) {
    return spool.path() + "/" + Store::sessionDirName(owner, name);
  }

  TempDir spool;
};

// Three open sessions use up the slots, so the fourth openSession stays inside
// FakeConnection::waitForService, which polls its rank every 5 ms until a slot is free.
TEST_F(StoreTest, FourthSessionWaitsWithRankHintsUntilASlotFrees) {
  auto store = makeStore(3);
  FakeConnection c1(1), c2(2), c3(3), c4(4);
  auto s1 = store->openSession(c1, "u", "one", true);
  auto s2 = store->openSession(c2, "u", "two", true);
  auto s3 = store->openSession(c3, "u", "three", true);
  EXPECT_EQ(store->openSessions(), 3);

  // The explicit launch policy matters: a deferred call would not start until get(), and wait_for
  // would report "deferred" instead of a timeout.
  auto fourth = std::async(std::launch::async, [&] { return store->openSession(c4, "u", "four", true); });
  ASSERT_EQ(fourth.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The fake records a hint only when the rank has dropped since the last poll. Its first poll
  // always counts as a drop, so 300 ms of waiting at an unchanged rank must give exactly one
  // entry.
  EXPECT_EQ(c4.hints(), std::vector<std::string>{"rank 1"});
  EXPECT_FALSE(exists(sessionDir("u", "four")));

  // Destroying a session object is what gives its slot back; no separate close call exists in
  // these tests.
  s2.reset();
  ASSERT_EQ(fourth.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto s4 = fourth.get();
  EXPECT_EQ(s4->id(), "u-four");
  EXPECT_EQ(store->openSessions(), 3);
  // The total counts stored sessions, open or not: "two" is closed but still on disk, so four are
  // stored while three are open.
  EXPECT_EQ(store->sessionsTotal(), 4);
}

// The waiter is cancelled while the only slot is taken, then the slot is freed to see whether the
// cancelled request left anything behind.
TEST_F(StoreTest, CancelledWaitLeavesNoSlotAndNoQueueEntry) {
  auto store = makeStore(1);
  FakeConnection c1(1), c2(2);
  auto s1 = store->openSession(c1, "u", "one", true);
  auto waiting = std::async(std::launch::async, [&] {
    return thrownMessage([&] { store->openSession(c2, "u", "two", true); });
  });
  // Gives the other thread time to join the line. The result does not hang on this delay: the fake
  // looks at the flag after each 5 ms sleep, so a cancel set early is seen as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c2.cancel = true;
  EXPECT_EQ(waiting.get(), "Waiting for session cancelled.");
  s1.reset();
  // Zero shows that the cancelled request was never counted as open; the one real session has just
  // ended.
  EXPECT_EQ(store->openSessions(), 0);

  // Had the cancelled connection kept its place, this one would wait behind it.
  FakeConnection c3(3);
  auto s3 = store->openSession(c3, "u", "three", true);
  EXPECT_TRUE(c3.hints().empty());
}

TEST_F(StoreTest, OpenErrors) {
  auto store = makeStore(3);
  FakeConnection c1(1), c2(2), c3(3);
  // Held until the end of the test, so "busy" stays active and accounts for the single open
  // session expected below.
  auto open = store->openSession(c1, "u", "busy", true);
  EXPECT_EQ(thrownMessage([&] { store->openSession(c2, "u", "busy", false); }), "The session ID is already active.");

  // A directory without an info file is not a session. Even a fresh open, which replaces an
  // existing session, must refuse it rather than delete files it does not know.
  ASSERT_EQ(::mkdir(sessionDir("u", "noinfo").c_str(), 0700), 0);
  EXPECT_EQ(thrownMessage([&] { store->openSession(c2, "u", "noinfo", false); }), "Cannot get session directory.");
  EXPECT_EQ(thrownMessage([&] { store->openSession(c2, "u", "noinfo", true); }), "Cannot get session directory.");
  writeFile(sessionDir("u", "plainfile"), "x");
  EXPECT_EQ(thrownMessage([&] { store->openSession(c2, "u", "plainfile", true); }), "Cannot get session directory.");

  // The failures took neither a slot nor a place in the line.
  EXPECT_EQ(store->openSessions(), 1);
  // Two leaked slots out of the four failed opens would be enough to fill the store and make this
  // call wait.
  auto other = store->openSession(c3, "u", "other", true);
  EXPECT_TRUE(c3.hints().empty());
}

TEST_F(StoreTest, FreshOpenReplacesReopenKeeps) {
  auto store = makeStore();
  FakeConnection c(1);
  {
    auto s = store->openSession(c, "u", "p", true);
    s->putFileStart("old.txt");
    // The file is not ended explicitly; destroying the session finishes it, and the reopen below
    // must still count it.
    s->putFileContinue("abc", 3);
  }
  {
    auto s = store->openSession(c, "u", "p", false);
    EXPECT_EQ(s->files(), 1);
    EXPECT_EQ(s->tracks(), 1);
  }
  EXPECT_EQ(store->sessionsTotal(), 1);
  auto s = store->openSession(c, "u", "p", true);
  EXPECT_EQ(s->files(), 0);
  EXPECT_EQ(s->tracks(), 0);
  EXPECT_FALSE(exists(s->dir() + "/track001/old.txt"));
  // Replacing keeps the total at one: the old session is taken out of the accounting before the
  // new one is added, and its kilobyte is given back too.
  EXPECT_EQ(store->sessionsTotal(), 1);
  EXPECT_EQ(store->sizeKB(), 0);
}

TEST_F(StoreTest, RemoveSession) {
  auto store = makeStore();
  FakeConnection c(1);
  auto s = store->openSession(c, "u", "p", true);
  s->putFileStart("f");
  s->putFileContinue(pattern(5000).data(), 5000);
  // The refusal must leave the session whole, as it is still expected to hold its data after it is
  // closed.
  EXPECT_EQ(thrownMessage([&] { store->removeSession("u-p"); }), "Cannot remove an active session.");
  s.reset();
  // Sizes are rounded up to whole kilobytes: 5000 bytes are 4.9 KB and count as 5.
  EXPECT_EQ(store->sizeKB(), 5);

  EXPECT_EQ(thrownMessage([&] { store->removeSession("u-p"); }), "");
  EXPECT_FALSE(exists(spool.path() + "/u-p"));
  EXPECT_EQ(store->sizeKB(), 0);
  EXPECT_EQ(store->sessionsTotal(), 0);
  // A name without a directory is no error.
  EXPECT_EQ(thrownMessage([&] { store->removeSession("u-gone"); }), "");
  // Names that would reach the spool directory itself are refused.
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_NE(thrownMessage([&] { store->removeSession(bad); }), "") << bad;
  EXPECT_TRUE(exists(spool.path()));
}

// A stop or a crash in the middle of deleting a session must not leave a directory
// under its name that is no session (the name would be refused for good): the
// session leaves at once, and what a cut-short deletion left goes at the next start.
TEST_F(StoreTest, ADeletionCutShortLeavesTheSessionNameFree) {
  FakeConnection c(1);
  {
    // This store lives in an inner block so that it is gone before the second one is built on the
    // same directory.
    auto store = makeStore();
    {
      auto s = store->openSession(c, "u", "p", true);
      s->putFileStart("f");
      s->putFileContinue("abc", 3);
      s->putFileEnd(-1, 0);
    }
    // Deletion waits at each step while a disc is written from a buffer that is not full.
    WriterStatus& writer = WriterStatus::entry(1);
    // The entry comes from a static function, not from the store. It has to be set back to kFree,
    // or later deletions and uploads in this process would wait too.
    writer.fifo = 80;
    writer.state = WriterStatus::kWriting;
    auto removal = std::async(std::launch::async, [&] { store->removeSession("u-p"); });
    // A plain EXPECT, so that a failure still reaches the line that frees the writer. Leaving
    // early would block in the destructor of the future, which waits for a deletion that cannot go
    // on.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(exists(spool.path() + "/u-p")) << "the half-deleted session kept its name";
    writer.state = WriterStatus::kFree;
    removal.get();
  }
  // The name was freed first and the files went afterwards; once the removal has returned, the
  // directory under the temporary name must be gone too.
  EXPECT_TRUE(std::filesystem::is_empty(spool.path()));

  // What a deletion cut short by a crash leaves: the session's files under a name
  // of their own.
  ASSERT_EQ(::mkdir((spool.path() + "/.removing.77.0").c_str(), 0700), 0);
  writeFile(spool.path() + "/.removing.77.0/TRVserver.info", "1\n1\n4\n");
  // Construction has to delete the leftover instead of counting it, although it contains an info
  // file like a real session.
  auto store = makeStore();
  EXPECT_EQ(store->sessionsTotal(), 0);
  EXPECT_EQ(store->sizeKB(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
  auto again = store->openSession(c, "u", "p", true);
  EXPECT_TRUE(exists(spool.path() + "/u-p"));
}

TEST_F(StoreTest, ListingsAndInfoOfStoredSessions) {
  auto store = makeStore();
  FakeConnection c(1);
  for (const char* name : {"alpha", "beta"}) {
    // The session ends with each pass, so the listing and the counts below concern closed
    // sessions.
    auto s = store->openSession(c, "joe", name, true);
    s->putFileStart("f");
    s->putFileContinue("12345", 5);
  }
  { auto s = store->openSession(c, "ann", "gamma", true); }

  std::vector<std::string> names;
  EXPECT_EQ(store->listSessions("joe", names, 100), 2);
  // The order of the listing is not part of the contract, so the names are sorted before
  // comparing. They come without the owner: "alpha", not "joe-alpha".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
  names.clear();
  // The last argument caps the result: two sessions match, one is returned.
  EXPECT_EQ(store->listSessions("joe", names, 1), 1);

  SessionCounts info = store->getSessionInfo("joe", "alpha");
  EXPECT_EQ(info.files, 1);
  EXPECT_EQ(info.tracks, 1);
  EXPECT_EQ(info.sizeInKBytes, 1);
  // An unknown session yields zero counts instead of an exception.
  SessionCounts none = store->getSessionInfo("joe", "missing");
  EXPECT_EQ(none.files + none.tracks + none.sizeInKBytes, 0);
}

TEST_F(StoreTest, ExistingSessionsAreCountedAtConstruction) {
  FakeConnection c(1);
  {
    // Session and store both end with this block, the session first, so the next store can learn
    // the numbers only from the disk.
    auto store = makeStore();
    auto a = store->openSession(c, "u", "a", true);
    a->putFileStart("f");
    a->putFileContinue(pattern(3000).data(), 3000);
  }
  ASSERT_EQ(::mkdir((spool.path() + "/stray").c_str(), 0700), 0);
  auto store = makeStore();
  // The stray directory has no info file and is not counted. The 3000 bytes of "a" round up to 3
  // KB.
  EXPECT_EQ(store->sessionsTotal(), 1);
  EXPECT_EQ(store->sizeKB(), 3);
}

// Image files that share the file system with the spool take one session's size each from the
// limit: 4000 MB less 2 * 800 MB leaves 2400 MB, or 2457600 KB. The test settings set neither
// figure, so both come from the defaults in StoreSettings.
TEST_F(StoreTest, ImageFilesOnTheSpoolFileSystemReserveASessionEach) {
  StoreSettings s = settingsFor(spool.path());
  s.imageOnTheFly = false;
  s.imageFiles = {spool.path() + "/cdimage0.iso", spool.path() + "/cdimage1.iso"};
  writeFile(s.imageFiles[0], "stale image");
  auto store = std::make_shared<Store>(s);
  EXPECT_EQ(store->limitKB(), (4000 - 2 * 800) * 1024);
  // The stale image is emptied and the missing one created; fileSize would return -1 for a file
  // that does not exist.
  EXPECT_EQ(fileSize(s.imageFiles[0]), 0);
  EXPECT_EQ(fileSize(s.imageFiles[1]), 0);

  s.imageOnTheFly = true;
  // With images made on the fly nothing is reserved, even though the image files are still listed.
  EXPECT_EQ(std::make_shared<Store>(s)->limitKB(), 4000 * 1024);

  s.imageOnTheFly = false;
  s.imageFiles = {spool.path() + "/missing-dir/cdimage0.iso"};
  EXPECT_EQ(thrownMessage([&] { std::make_shared<Store>(s); }), "can't create imageFile");
  // Cleared so that the next failure can only come from the missing spool directory.
  s.imageFiles.clear();
  s.spoolDir = spool.path() + "/nothing-here";
  EXPECT_NE(thrownMessage([&] { std::make_shared<Store>(s); }), "");
}

// Reclaiming goes by the modification time of the session directories, not by name or order of
// creation: "old" is created first, yet "older" gets the earliest time and must go first.
TEST_F(StoreTest, SpoolLimitReclaimsOldestInactiveSession) {
  StoreSettings s = settingsFor(spool.path());
  s.maxMBytesInSpoolDir = 1;  // 1024 KB for all sessions
  auto store = std::make_shared<Store>(s);
  FakeConnection c(1);
  const std::string data = pattern(400 * 1024);
  for (const char* name : {"old", "older", "newer"}) {
    auto session = store->openSession(c, "u", name, true);
    session->putFileStart("f");
    if (std::string(name) != "newer") session->putFileContinue(data.data(), static_cast<int32_t>(data.size()));
  }
  // Called after the sessions have closed, because creating or removing entries in a directory
  // would change its time again.
  auto setTime = [&](const char* name, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (spool.path() + "/u-" + name).c_str(), times, 0), 0);
  };
  setTime("older", 1000);
  setTime("old", 2000);
  setTime("newer", 3000);
  EXPECT_EQ(store->sizeKB(), 800);

  auto active = store->openSession(c, "u", "active", true);
  active->putFileStart("big");
  // 800 KB stored plus 400 KB exceed 1024 KB. Removing "older" brings the sum back to 800, and
  // reclaiming stops there, so "old" stays.
  active->putFileContinue(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_FALSE(exists(spool.path() + "/u-older"));
  EXPECT_TRUE(exists(spool.path() + "/u-old"));
  EXPECT_EQ(store->sizeKB(), 800);
  // The same sum again: 800 + 400 is too much, "old" goes, and the active session alone now holds
  // 800 KB.
  active->putFileContinue(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_FALSE(exists(spool.path() + "/u-old"));
  EXPECT_TRUE(exists(spool.path() + "/u-newer"));

  // Only the active session is left to hold data: the write fails, and the file it
  // left incomplete goes with the kilobytes it counted.
  EXPECT_EQ(thrownMessage([&] { active->putFileContinue(data.data(), static_cast<int32_t>(data.size())); }),
            "out of disk space");
  EXPECT_FALSE(exists(spool.path() + "/u-newer"));
  EXPECT_FALSE(exists(active->dir() + "/track001/big"));
  EXPECT_EQ(active->sizeInKBytes(), 0);
  EXPECT_EQ(store->sizeKB(), 0);
}

// An anonymous client's upload may push out anonymous sessions, oldest first, but
// never a registered account's: with only those left it fails.
TEST_F(StoreTest, AnonymousUploadsPushOutOnlyAnonymousSessions) {
  StoreSettings s = settingsFor(spool.path());
  s.maxMBytesInSpoolDir = 1;  // 1024 KB for all sessions
  auto store = std::make_shared<Store>(s);
  FakeConnection c(1);
  const std::string data = pattern(400 * 1024);
  const std::string anonymous = Store::anonymousOwner("host-guest");
  for (const std::string& owner : {std::string("alice"), anonymous}) {
    auto session = store->openSession(c, owner.c_str(), "kept", true);
    session->putFileStart("f");
    session->putFileContinue(data.data(), static_cast<int32_t>(data.size()));
  }
  const std::string registered = spool.path() + "/alice-kept";
  // Built with sessionDirName because the '-' in the owner's name is replaced on disk.
  const std::string guest = spool.path() + "/" + Store::sessionDirName(anonymous.c_str(), "kept");
  struct timespec older[2] = {{1000, 0}, {1000, 0}};
  struct timespec newer[2] = {{2000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, registered.c_str(), older, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, guest.c_str(), newer, 0), 0);

  auto upload = store->openSession(c, anonymous.c_str(), "0002", true);
  upload->putFileStart("big");
  // 400 KB each for the account, the guest and this upload make 1200 KB, over the limit of 1024.
  // The guest's session goes although it is the newer one.
  upload->putFileContinue(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_FALSE(exists(guest)) << "the older anonymous session made room";
  EXPECT_TRUE(exists(registered)) << "although the account's session is older";
  EXPECT_EQ(thrownMessage([&] { upload->putFileContinue(data.data(), static_cast<int32_t>(data.size())); }),
            "out of disk space");
  EXPECT_EQ(fileContents(registered + "/track001/f"), data);
  EXPECT_FALSE(exists(upload->dir() + "/track001/big"));
  // The failed upload gives back its first 400 KB, which leaves just the account's 400.
  EXPECT_EQ(store->sizeKB(), 400);
}

TEST_F(StoreTest, UploadsPauseWhileADiscIsWrittenFromABufferThatIsNotFull) {
  auto store = makeStore();
  FakeConnection c(1);
  auto s = store->openSession(c, "u", "p", true);
  s->putFileStart("f");
  WriterStatus& writer = WriterStatus::entry(1);
  writer.fifo = 80;
  writer.state = WriterStatus::kWriting;
  auto upload = std::async(std::launch::async, [&] { s->putFileContinue("abc", 3); });
  // Not an ASSERT, since the writer must be released below before the future can be destroyed.
  EXPECT_EQ(upload.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  writer.fifo = 100;  // a full buffer needs no protection
  // The state is still kWriting here, so the full buffer alone must have let the upload go on.
  EXPECT_EQ(upload.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  writer.state = WriterStatus::kFree;
  // Joins the upload before this thread uses the same session again.
  upload.get();
  s->putFileEnd(-1, 0);
  EXPECT_EQ(fileContents(s->dir() + "/track001/f"), "abc");
}

// A small file system of its own makes the disk really fill up.
class FullDiskTest : public ::testing::Test {
 protected:
  // Mounting needs privileges, so the tests are skipped where it is refused. TearDown runs even
  // after a skip, and the flag keeps it from unmounting what was never mounted.
  void SetUp() override {
    if (::mount("trvstore", spool.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // A lazy unmount succeeds even if a file is still open. It comes before the TempDir member is
    // destroyed, which then finds the plain directory again.
    if (mounted_) ::umount2(spool.path().c_str(), MNT_DETACH);
  }

  TempDir spool;
  bool mounted_ = false;
};

TEST_F(FullDiskTest, FullDiskDeletesOldestInactiveSessionsAndNeverTheActiveOne) {
  StoreSettings s = settingsFor(spool.path());
  // Nothing is held back, so the 4 MB of the file system are the limit that these uploads reach.
  s.reservedMBytes = 0;
  auto store = std::make_shared<Store>(s);
  FakeConnection c(1);
  const std::string mb = pattern(1024 * 1024);
  for (const char* name : {"first", "second", "third"}) {
    auto session = store->openSession(c, "u", name, true);
    session->putFileStart("f");
    session->putFileContinue(mb.data(), static_cast<int32_t>(mb.size()));
  }
  struct timespec early[2] = {{100, 0}, {100, 0}};
  struct timespec late[2] = {{200, 0}, {200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (spool.path() + "/u-second").c_str(), early, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (spool.path() + "/u-first").c_str(), late, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (spool.path() + "/u-third").c_str(), late, 0), 0);

  auto active = store->openSession(c, "u", "active", true);
  active->putFileStart("upload");
  // A real upload: 1.5 MB arrives from the client in chunks.
  const std::string upload = pattern(1536 * 1024);
  {
    ClientStream client(upload);
    // 3 MB are stored and 1.5 MB arrive, 0.5 MB more than fits. Deleting "second", the oldest by
    // its time, is enough, so the other two must survive.
    active->putFileData(client.stream, static_cast<int32_t>(upload.size()));
  }
  active->putFileEnd(-1, 0);
  EXPECT_FALSE(exists(spool.path() + "/u-second"));
  EXPECT_TRUE(exists(spool.path() + "/u-first"));
  EXPECT_TRUE(exists(spool.path() + "/u-third"));
  EXPECT_EQ(fileContents(active->dir() + "/track001/upload"), upload);

  // Fill the rest: every inactive session goes, then the upload fails cleanly.
  active->putFileStart("more");
  std::string error;
  // Eight pieces of 1 MB are twice the size of the disk, so the error must come before the loop
  // runs out.
  for (int i = 0; i < 8 && error.empty(); ++i) {
    error = thrownMessage([&] { active->putFileContinue(mb.data(), static_cast<int32_t>(mb.size())); });
  }
  EXPECT_EQ(error, "out of disk space");
  EXPECT_FALSE(exists(spool.path() + "/u-first"));
  EXPECT_FALSE(exists(spool.path() + "/u-third"));
  // Only the incomplete file is dropped; a finished file of the same session keeps its contents.
  EXPECT_EQ(fileContents(active->dir() + "/track001/upload"), upload);
  EXPECT_EQ(store->sessionsTotal(), 1);
}

// Uploads into different sessions write at the same time; when they fill the disk
// together, old sessions go one by one, and every upload either holds all it
// announced or is gone, with the accounting matching what the disk holds.
TEST_F(FullDiskTest, ParallelUploadsOntoAFullDiskKeepTheAccountingExact) {
  StoreSettings s = settingsFor(spool.path());
  s.reservedMBytes = 0;
  // All six sessions are opened from this one thread and stay open, so too few slots would make it
  // wait for itself.
  s.maxOpenSessions = 8;
  auto store = std::make_shared<Store>(s);
  const std::string mb = pattern(1024 * 1024);
  for (int i = 0; i < 2; ++i) {
    FakeConnection c(100 + i);
    auto old = store->openSession(c, "u", ("old" + std::to_string(i)).c_str(), true);
    old->putFileStart("f");
    old->putFileContinue(mb.data(), static_cast<int32_t>(mb.size()));
  }

  constexpr int kUploads = 6;
  const int32_t announced = 768 * 1024;  // six chunks each: 4.5 MB in all on a 4 MB disk that holds 2 MB
  // Declared before the sessions, so the connections outlive them. Pointers are needed because a
  // FakeConnection holds a mutex and cannot be moved when the vector grows.
  std::vector<std::unique_ptr<FakeConnection>> connections;
  std::vector<std::unique_ptr<Session>> sessions;
  std::vector<std::string> bodies, errors(kUploads);
  for (int i = 0; i < kUploads; ++i) {
    connections.push_back(std::make_unique<FakeConnection>(i + 1));
    sessions.push_back(store->openSession(*connections.back(), "u", ("up" + std::to_string(i)).c_str(), true));
    // Each body is the pattern shifted by i bytes, so all have the announced length but different
    // contents: they begin with bytes 0, 7, 14 and so on. Data that ended up in the wrong session
    // would show.
    bodies.push_back(pattern(static_cast<size_t>(announced) + static_cast<size_t>(i)).substr(static_cast<size_t>(i)));
  }
  std::vector<std::thread> uploads;
  for (int i = 0; i < kUploads; ++i) {
    // The index is captured by value, as the loop variable moves on. Each thread writes only its
    // own element of the presized errors vector, so no lock is needed.
    uploads.emplace_back([&, i] {
      ClientStream client(bodies[static_cast<size_t>(i)]);
      errors[static_cast<size_t>(i)] =
          thrownMessage([&] { sessions[static_cast<size_t>(i)]->putFile("f", client.stream, announced, 0644, 0); });
    });
  }
  for (std::thread& t : uploads) t.join();

  int stored = 0;
  int64_t sessionKB = 0;
  for (int i = 0; i < kUploads; ++i) {
    SCOPED_TRACE("upload " + std::to_string(i));
    const std::string file = sessions[static_cast<size_t>(i)]->dir() + "/track001/f";
    if (errors[static_cast<size_t>(i)].empty()) {
      ++stored;
      EXPECT_EQ(fileSize(file), announced);
      // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 768 KB.
      EXPECT_TRUE(fileContents(file) == bodies[static_cast<size_t>(i)]);
    } else {
      EXPECT_EQ(errors[static_cast<size_t>(i)], "out of disk space");
      EXPECT_FALSE(exists(file));
    }
    sessionKB += sessions[static_cast<size_t>(i)]->sizeInKBytes();
  }
  EXPECT_GT(stored, 0);
  // Six times 768 KB are 4608 KB, more than the 4096 KB of the disk, so at least one upload has to
  // fail even with both old sessions gone.
  EXPECT_LT(stored, kUploads);
  // The store counts exactly what is left on the disk: the uploads that were stored
  // and any old session that was not needed for them.
  int64_t onDiskKB = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(spool.path())) {
    // Only the uploaded files, named "f", are summed, each rounded up to whole kilobytes as the
    // store does; info files do not count.
    if (entry.is_regular_file() && entry.path().filename() == "f") onDiskKB += (entry.file_size() + 1023) / 1024;
  }
  int oldLeft = exists(spool.path() + "/u-old0") + exists(spool.path() + "/u-old1");
  // A failed upload must add nothing to its session's size, so the sum is 768 KB for each stored
  // one.
  EXPECT_EQ(sessionKB, static_cast<int64_t>(stored) * announced / 1024);
  EXPECT_EQ(store->sizeKB(), onDiskKB);
  // With three uploads stored and one old session left, for example, this is 3 * 768 + 1024 = 3328
  // KB.
  EXPECT_EQ(onDiskKB, sessionKB + oldLeft * 1024);
}

// A session that cannot get its info file on a full disk leaves no directory that
// would block its name once there is room again.
TEST_F(FullDiskTest, SessionWithoutRoomForItsInfoFileLeavesNothing) {
  auto store = std::make_shared<Store>(settingsFor(spool.path()));
  {
    std::ofstream filler(spool.path() + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    // Writes until the stream fails, which is how the full disk shows itself; the block around it
    // then closes the file.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  FakeConnection c(1);
  EXPECT_EQ(thrownMessage([&] { store->openSession(c, "u", "x", true); }), "internal error: Cannot create infofile.");
  EXPECT_FALSE(exists(spool.path() + "/u-x"));
  ::unlink((spool.path() + "/filler").c_str());
  // Had the failed attempt left its directory without an info file, this open would be refused
  // with "Cannot get session directory."
  EXPECT_EQ(thrownMessage([&] { store->openSession(c, "u", "x", true); }), "");
}

}  // namespace
