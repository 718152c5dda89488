// Tests of rewriting a file in the layout of an installation: a directory that
// belongs to root, a file that belongs to the server's account.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lang/InPlaceFile.h"
#include "support/FileContents.h"
#include "support/RunAs.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_ino;
}

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

// A small file system of its own (so that it can be filled), its root directory
// owned by root with mode 0755, holding "file" of the server's account.
class InstalledLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out the installation";
    if (!accountIds("cdwriter", &uid, &gid)) GTEST_SKIP() << "no account cdwriter";
    if (::mount("trvinplace", dir.path().c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
    std::ofstream(file) << "old text\n";
    ASSERT_EQ(::chown(file.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (mounted_) ::umount2(dir.path().c_str(), MNT_DETACH);
  }

  TempDir dir;
  std::string file = dir.path() + "/file";
  uid_t uid = 0;
  gid_t gid = 0;
  bool mounted_ = false;
};

TEST_F(InstalledLayoutTest, TheServersAccountRewritesItsFileWhereItCannotRename) {
  ino_t before = inodeOf(file);
  const std::string longer(5000, 'n');
  EXPECT_EQ(runAs(uid, gid, [&] { InPlaceFile::write(file, longer); }), "");
  EXPECT_EQ(fileContents(file), longer);
  EXPECT_EQ(runAs(uid, gid, [&] { InPlaceFile::write(file, "short\n", 0600); }), "");
  EXPECT_EQ(fileContents(file), "short\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary file left, none could be made

  // A full disk is found before a byte changes.
  {
    std::ofstream filler(dir.path() + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  const std::string big(200 * 1024, 'b');
  EXPECT_NE(runAs(uid, gid, [&] { InPlaceFile::write(file, big); }).find("cannot reserve room for " + file),
            std::string::npos);
  EXPECT_EQ(fileContents(file), "short\n");

  // Files the account does not own, and links, are not written.
  ::unlink((dir.path() + "/filler").c_str());
  const std::string rootsFile = dir.path() + "/companion";
  std::ofstream(rootsFile) << "user = root\n";
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0644), 0);
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_NE(runAs(uid, gid, [&] { InPlaceFile::write(rootsFile, "user = cdwriter\n"); }), "");
  EXPECT_NE(runAs(uid, gid, [&] { InPlaceFile::write(link, "through the link\n"); }), "");
  EXPECT_EQ(fileContents(rootsFile), "user = root\n");
  EXPECT_EQ(fileContents(file), "short\n");
}

TEST(InPlaceFile, RenamesWhereTheDirectoryIsWritable) {
  TempDir dir;
  const std::string file = dir.path() + "/file";
  std::ofstream(file) << "old\n";
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ino_t before = inodeOf(file);
  InPlaceFile::write(file, "new\n");
  EXPECT_EQ(fileContents(file), "new\n");
  EXPECT_NE(inodeOf(file), before);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  InPlaceFile::write(dir.path() + "/fresh", "made\n");
  EXPECT_EQ(fileContents(dir.path() + "/fresh"), "made\n");
}

}  // namespace
