// Tests of session contents: data tracks, the info file, track numbers, the session
// limit, the link check and uploads that end early.
#include <sys/stat.h>

#include <functional>

#include "StoreFixture.h"
#include "store/Session.h"

using namespace storetest;

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { store = std::make_shared<Store>(settings()); }
  virtual StoreSettings settings() { return settingsFor(spool.path()); }
  std::unique_ptr<Session> open(const char* name, bool fresh = true) {
    return store->openSession(connection, "u", name, fresh);
  }

  TempDir spool;
  TempDir server;  // files of the server that sessions link to
  FakeConnection connection{7};
  std::shared_ptr<Store> store;
};

TEST_F(SessionTest, FirstFileMakesDataTrackWithParents) {
  auto s = open("p");
  const std::string body = pattern(40000);
  ClientStream client(body + "NEXT");
  s->putFile("a/b/c.txt", client.stream, static_cast<int32_t>(body.size()), 0640, 1000000000);
  EXPECT_EQ(client.next(4), "NEXT");
  const std::string path = s->dir() + "/track001/a/b/c.txt";
  EXPECT_EQ(fileContents(path), body);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(s->files(), 1);
  EXPECT_EQ(s->tracks(), 1);
  // Chunks of 16 KiB are counted by the kilobyte each: 16 + 16 + 8.
  EXPECT_EQ(s->sizeInKBytes(), 40);
}

TEST_F(SessionTest, InfoFileHoldsExactlyThreeLines) {
  std::string dir;
  {
    auto s = open("p");
    ClientStream client(pattern(1000 * 1024 + 234 * 1024));
    s->putFile("one", client.stream, 1000 * 1024, 0644, 0);
    s->putFile("two", client.stream, 234 * 1024, 0644, 0);
    dir = s->dir();
    // A new session's info file is never empty: a server that stops now leaves a
    // session that still reads as one, and as one that was open.
    EXPECT_EQ(fileContents(dir + "/TRVserver.info"), "sizeInKBytes=0\nfiles=0\ntracks=0\nopen=1\n");
  }
  EXPECT_EQ(fileContents(dir + "/TRVserver.info"), "sizeInKBytes=1234\nfiles=2\ntracks=1\n");

  // Reading: any letter case, the configuration file's separators, unknown keys,
  // comments and missing keys.
  writeFile(dir + "/TRVserver.info", "# saved\nFILES = 5\ntracks\t3\nother=9\n");
  SessionCounts counts = Session::readInfo(dir);
  EXPECT_EQ(counts.files, 5);
  EXPECT_EQ(counts.tracks, 3);
  EXPECT_EQ(counts.sizeInKBytes, 0);

  // Missing, empty, cut short or spoilt: the directory is counted instead (two
  // files of 1000 and 234 KB in track 1, a link that counts for nothing, and an
  // image track 3 of 1 KB).
  ASSERT_EQ(::symlink("/etc", (dir + "/track001/link").c_str()), 0);
  writeFile(dir + "/track003.iso", "x");
  // Marked open (the server ended with the session open), the counters are those of
  // the open and the directory is counted too.
  for (const char* text : std::initializer_list<const char*>{"", "sizeInKBytes=12", "sizeInKBytes=12\nfiles=x\ntracks=1\n", "garbage\n", nullptr, "sizeInKBytes=0\nfiles=0\ntracks=0\nopen=1\n"}) {
    SCOPED_TRACE(text == nullptr ? "missing" : text);
    if (text != nullptr) {
      writeFile(dir + "/TRVserver.info", text);
    } else {
      ::unlink((dir + "/TRVserver.info").c_str());
    }
    counts = Session::readInfo(dir);
    EXPECT_EQ(counts.files, 2);
    EXPECT_EQ(counts.tracks, 3);
    EXPECT_EQ(counts.sizeInKBytes, 1235);
  }
  // The store's accounting at start-up relies on the same count.
  writeFile(dir + "/TRVserver.info", "sizeInKBytes=0\nfiles=0\ntracks=0\nopen=1\n");
  EXPECT_EQ(std::make_shared<Store>(settingsFor(spool.path()))->sizeKB(), 1235);
  // Reopened, the session starts from the count and marks the file open again.
  auto again = open("p", false);
  EXPECT_EQ(again->files(), 2);
  EXPECT_EQ(again->tracks(), 3);
  EXPECT_EQ(fileContents(dir + "/TRVserver.info"), "sizeInKBytes=1235\nfiles=2\ntracks=3\nopen=1\n");
}

TEST_F(SessionTest, NewTracksAreNumberedFromTheDirectoryAndNeverContinueAnOldOne) {
  // Counters that lag behind the directory (an info file an older server left after
  // a crash): the tracks on disk still decide the next number.
  std::string dir;
  {
    auto s = open("p");
    dir = s->dir();
  }
  writeFile(dir + "/track001.wav", "first track");
  writeFile(dir + "/track002.iso", "an image");
  writeFile(dir + "/TRVserver.info", "sizeInKBytes=0\nfiles=0\ntracks=0\n");
  auto s = open("p", false);
  EXPECT_EQ(s->tracks(), 0);
  ClientStream client("new image");
  EXPECT_EQ(s->newTrack("iso"), 3);
  s->putTrackData(client.stream, 9);
  EXPECT_EQ(fileContents(dir + "/track003.iso"), "new image");
  EXPECT_EQ(fileContents(dir + "/track001.wav"), "first track");
  EXPECT_EQ(fileContents(dir + "/track002.iso"), "an image");
  EXPECT_EQ(s->tracks(), 3);
  // A data track goes above them too.
  s->mkdir("d", 0);
  EXPECT_TRUE(exists(dir + "/track004/d"));
}

TEST_F(SessionTest, TrackNumbersAfterImageTrackAndAfterReopen) {
  {
    auto s = open("p");
    ClientStream client(std::string(10, 'd') + std::string(2048, 'i') + std::string(5, 'e'));
    s->putFile("x", client.stream, 10, 0644, 0);
    EXPECT_EQ(s->newTrack("ISO"), 2);
    s->putTrackData(client.stream, 2048);
    s->putFile("y", client.stream, 5, 0644, 0);
    EXPECT_EQ(s->tracks(), 3);
    EXPECT_EQ(fileSize(s->dir() + "/track002.iso"), 2048);
    EXPECT_EQ(fileContents(s->dir() + "/track003/y"), "eeeee");
  }
  auto s = open("p", false);
  EXPECT_EQ(s->tracks(), 3);
  s->mkdir("later", 0);
  EXPECT_TRUE(exists(s->dir() + "/track004/later"));
  EXPECT_EQ(s->tracks(), 4);
}

TEST_F(SessionTest, WalkFindsTracksInOrderAndStopsAtAGap) {
  auto s = open("p");
  ASSERT_EQ(::mkdir((s->dir() + "/track001").c_str(), 0700), 0);
  writeFile(s->dir() + "/track002.wav", "w");
  writeFile(s->dir() + "/track003.iso", "i");
  writeFile(s->dir() + "/track005.iso", "after the gap");
  std::vector<std::string> walked;
  for (const char* t = s->firstTrack(); t != nullptr; t = s->nextTrack()) walked.push_back(t);
  EXPECT_EQ(walked, (std::vector<std::string>{s->dir() + "/track001", s->dir() + "/track002.wav",
                                                s->dir() + "/track003.iso"}));
}

class SmallSessionTest : public SessionTest {
 protected:
  StoreSettings settings() override {
    StoreSettings s = settingsFor(spool.path());
    s.maxMBytesPerSession = 800;
    return s;
  }
};

TEST_F(SmallSessionTest, SessionLimitAtTheExactBoundary) {
  std::string dir;
  { dir = open("p")->dir(); }
  writeFile(dir + "/TRVserver.info", "sizeInKBytes=819100\nfiles=1\ntracks=1\n");
  auto s = open("p", false);
  s->putFileStart("f");
  const std::string hundredKB = pattern(100 * 1024);
  EXPECT_EQ(thrownMessage([&] { s->putFileContinue(hundredKB.data(), 100 * 1024); }), "");
  EXPECT_EQ(s->sizeInKBytes(), 800 * 1024);
  // The refused piece leaves the file incomplete: it goes, with what it counted.
  EXPECT_EQ(thrownMessage([&] { s->putFileContinue(hundredKB.data(), 2000); }), "session to big");
  EXPECT_FALSE(exists(s->dir() + "/track002/f"));
  EXPECT_EQ(s->sizeInKBytes(), 819100);
  EXPECT_EQ(s->files(), 1);

  // From the client: refused before any byte is stored, and the announced bytes
  // are skipped so that the next line is read in step.
  ClientStream client(std::string(200 * 1024, 'z') + "NEXT");
  EXPECT_EQ(thrownMessage([&] { s->putFile("g", client.stream, 200 * 1024, 0644, 0); }), "session to big");
  EXPECT_EQ(client.next(4), "NEXT");
  EXPECT_FALSE(exists(s->dir() + "/track002/g"));
}

TEST_F(SessionTest, LinkCheckGuardsServerFiles) {
  ASSERT_EQ(::mkdir((server.path() + "/shared").c_str(), 0700), 0);
  {
    auto s = open("p");
    // Before any link exists, nested names are plain directories.
    ClientStream client("abcdefgh" + std::string("NEXT"));
    s->putFile("plain/y", client.stream, 4, 0644, 0);
    s->linkFile((server.path() + "/shared").c_str(), "x");
    EXPECT_EQ(thrownMessage([&] { s->putFile("x/y", client.stream, 4, 0644, 0); }), "file name contains link");
    EXPECT_EQ(client.next(4), "NEXT");
    EXPECT_EQ(thrownMessage([&] { s->mkdir("x/sub", 0); }), "file name contains link");
    EXPECT_EQ(thrownMessage([&] { s->remove("x"); }), "file name contains link");
    EXPECT_EQ(thrownMessage([&] { s->putFileStart("//x//z"); }), "file name contains link");
    EXPECT_EQ(thrownMessage([&] { s->putFileStart("plain/y"); }), "");
  }
  // A reopened session did not make the link itself, yet a walk over the tracks
  // (as a burn does) makes the linked track current again.
  auto s = open("p", false);
  ASSERT_NE(s->firstTrack(), nullptr);
  EXPECT_EQ(s->currentTrack(), s->dir() + "/track001");
  EXPECT_EQ(thrownMessage([&] { s->putFileStart("x/y"); }), "file name contains link");
  EXPECT_EQ(thrownMessage([&] { s->putFileStart("x"); }), "file name contains link");
  struct stat st;
  EXPECT_NE(::stat((server.path() + "/shared/y").c_str(), &st), 0);
  EXPECT_NE(::stat((server.path() + "/shared/sub").c_str(), &st), 0);
}

// What a session may write: its own directory. The server's files that a linked
// track or a planted link lead to, and whatever lies beyond them, stay as they are.
TEST_F(SessionTest, LinksAreNeverWrittenThroughWhoeverMadeThem) {
  TempDir outside;
  const std::string shared = server.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  writeFile(shared + "/keep", "kept");
  writeFile(outside.path() + "/victim", "safe");
  ASSERT_EQ(::symlink(outside.path().c_str(), (shared + "/out").c_str()), 0);
  auto untouched = [&] {
    EXPECT_EQ(fileContents(shared + "/keep"), "kept");
    EXPECT_EQ(fileContents(outside.path() + "/victim"), "safe");
    EXPECT_FALSE(exists(shared + "/new"));
    EXPECT_FALSE(exists(shared + "/d"));
    EXPECT_FALSE(exists(outside.path() + "/new"));
  };
  struct Operation {
    const char* what;
    std::function<void(Session&, const char*)> run;
  };
  const Operation operations[] = {
      {"putFileStart", [](Session& s, const char* n) { s.putFileStart(n); }},
      {"mkdir", [](Session& s, const char* n) { s.mkdir(n, 0); }},
      {"remove", [](Session& s, const char* n) { s.remove(n); }},
      {"linkFile", [](Session& s, const char* n) { s.linkFile("/etc/passwd", n); }},
  };

  // A linked directory track is read-only, through any name, "." included.
  {
    auto s = open("linked");
    s->linkTrack(shared.c_str(), "dir");
    for (const Operation& op : operations) {
      for (const char* name : {"new", "keep", ".", "/", "out/victim", "out/new", "d/e"}) {
        SCOPED_TRACE(std::string(op.what) + " " + name);
        EXPECT_EQ(thrownMessage([&] { op.run(*s, name); }), "file name contains link");
      }
    }
    ClientStream client("12345NEXT");
    EXPECT_EQ(thrownMessage([&] { s->putFile("new", client.stream, 5, 0644, 0); }), "file name contains link");
    EXPECT_EQ(client.next(4), "NEXT");
    untouched();
  }

  // A link planted inside a real data track by somebody else (the session object
  // made no link itself) is refused on the way and as the last name.
  auto s = open("planted");
  s->mkdir("dir", 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (s->dir() + "/track001/dir/away").c_str()), 0);
  ASSERT_EQ(::symlink((outside.path() + "/victim").c_str(), (s->dir() + "/track001/file").c_str()), 0);
  for (const Operation& op : operations) {
    for (const char* name : {"dir/away/victim", "dir/away/new", "dir//away/d", "file", "dir/away"}) {
      SCOPED_TRACE(std::string(op.what) + " " + name);
      EXPECT_EQ(thrownMessage([&] { op.run(*s, name); }), "file name contains link");
    }
  }
  untouched();
  EXPECT_TRUE(exists(s->dir() + "/track001/dir/away"));
  // Names beside the links work as before.
  ClientStream client("fine");
  s->putFile("dir/own", client.stream, 4, 0644, 0);
  EXPECT_EQ(fileContents(s->dir() + "/track001/dir/own"), "fine");
}

TEST_F(SessionTest, BadNamesAndMissingFiles) {
  auto s = open("p");
  for (const char* name : {"..", "../x", "a/../../b", "a//..//b", "a/.."}) {
    EXPECT_EQ(thrownMessage([&] { s->putFileStart(name); }), "file name contains /../") << name;
    EXPECT_EQ(thrownMessage([&] { s->mkdir(name, 0); }), "file name contains /../") << name;
    EXPECT_EQ(thrownMessage([&] { s->remove(name); }), "file name contains /../") << name;
  }
  EXPECT_EQ(thrownMessage([&] { s->putFileStart("a..b/..c"); }), "");
  EXPECT_EQ(thrownMessage([&] { s->putFileStart("/"); }), "cannot open file");
  s->putFileEnd(-1, 0);

  auto fresh = open("q");
  EXPECT_EQ(thrownMessage([&] { fresh->putFileContinue("x", 1); }), "no open file");
  ClientStream client("12345NEXT");
  EXPECT_EQ(thrownMessage([&] { fresh->putFileData(client.stream, 5); }), "no open file");
  EXPECT_EQ(client.next(4), "NEXT");
  EXPECT_EQ(thrownMessage([&] { fresh->putTrackData(client.stream, 0); }), "cannot store track");
}

TEST_F(SessionTest, ClientThatSendsLessThanAnnouncedOrDisappears) {
  auto s = open("p");
  const std::string part = pattern(20000);
  {
    ClientStream client(part);  // announces 50 000, sends 20 000, hangs up
    EXPECT_EQ(thrownMessage([&] { s->putFile("cut", client.stream, 50000, 0644, 0); }), "unexpected end of inStream");
  }
  // A truncated file would be burned as if complete: it is gone and not counted,
  // neither by the session nor by the store.
  EXPECT_FALSE(exists(s->dir() + "/track001/cut"));
  EXPECT_EQ(s->files(), 0);
  EXPECT_EQ(s->sizeInKBytes(), 0);
  EXPECT_EQ(store->sizeKB(), 0);
  // The same for a file sent in pieces whose second piece is cut off.
  {
    ClientStream client(part);
    s->putFileStart("pieces");
    s->putFileData(client.stream, 10000);
    EXPECT_EQ(thrownMessage([&] { s->putFileData(client.stream, 20000); }), "unexpected end of inStream");
  }
  EXPECT_FALSE(exists(s->dir() + "/track001/pieces"));
  EXPECT_EQ(s->sizeInKBytes(), 0);
  EXPECT_EQ(store->sizeKB(), 0);
  // The session stays usable.
  ClientStream next("fine");
  s->putFile("after", next.stream, 4, 0644, 0);
  EXPECT_EQ(fileContents(s->dir() + "/track001/after"), "fine");
  EXPECT_EQ(s->files(), 1);
  EXPECT_EQ(store->sizeKB(), 1);
}

TEST_F(SessionTest, LinkedTracksAreLinksAndNeverWrittenThrough) {
  const std::string iso = server.path() + "/disc.iso";
  writeFile(iso, "ISO DATA");
  auto s = open("p");
  s->linkTrack(iso.c_str(), "iso");
  char target[512] = {};
  ASSERT_GT(::readlink((s->dir() + "/track001.iso").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), iso);
  ClientStream client("appendedNEXT");
  EXPECT_EQ(thrownMessage([&] { s->putTrackData(client.stream, 8); }), "cannot store track");
  EXPECT_EQ(client.next(4), "NEXT");
  EXPECT_EQ(fileContents(iso), "ISO DATA");
}

TEST_F(SessionTest, SessionsAreRemovedAtTheEndWhenNotKept) {
  StoreSettings s = settingsFor(spool.path());
  s.removeSessions = true;
  auto removing = std::make_shared<Store>(s);
  std::string dir;
  {
    auto session = removing->openSession(connection, "u", "temp", true);
    session->putFileStart("f");
    dir = session->dir();
  }
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(removing->sessionsTotal(), 0);
}

}  // namespace
