// Tests of the safe-path walk: owners, write rights, sticky directories, links and
// missing names, each laid out for real below a directory of root's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lang/Fd.h"
#include "lang/SafePath.h"
#include "support/RunAs.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Lays out files of two owners, which takes root for the change of owner and the account cdwriter
// as the other one. Without either the tests are skipped.
class SafePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !accountIds("cdwriter", &uid_, &gid_)) GTEST_SKIP() << "needs root and cdwriter";
  }
  // The mode is set by a separate chmod because the mode of a newly created file depends on the
  // umask. Parent directories are created on the way and keep their default mode.
  std::string file(const std::string& relative, mode_t mode = 0755) {
    std::string path = dir_.path() + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The mode goes to the last directory only; parents made on the way keep their default.
  std::string mkdir(const std::string& relative, mode_t mode = 0755) {
    std::string path = dir_.path() + "/" + relative;
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // lchown changes a link itself and not its target, which the case of the server's link needs.
  void giveToServer(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), uid_, gid_), 0) << path; }

  TempDir dir_{"/tmp/trv-safe-"};
  // Keeps the deleted file of the /proc case open: its entry below /proc/self/fd exists only as
  // long as the descriptor does.
  Fd held_;
  std::string d_ = dir_.path();
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(SafePathTest, OnlyWhatRootAloneCanChangeIsSafe) {
  struct Case {
    const char* name;
    // Called just before the path is examined, not when the table is built, so each layout starts
    // in an empty directory.
    std::function<std::string()> lay;  // returns the path to examine
    std::string problem;               // "" when safe; else a part of the reason
  };
  const Case cases[] = {
      {"root's file in root's directories", [&] { return file("bin/tool"); }, ""},
      {"the installed layout: root-owned home, bin and set-user-id copies",
       [&] {
         std::string tool = file("home/bin/cdrecord", 04750);
         ::chown(tool.c_str(), 0, gid_);
         return tool;
       },
       ""},
      {"the server's own file",
       [&] {
         std::string tool = file("bin/tool");
         giveToServer(tool);
         return tool;
       },
       "/bin/tool belongs to cdwriter, not to root"},
      {"root's file in the server's directory",
       [&] {
         // The file itself is root's, but the owner of a directory can replace what lies in it, so
         // the reason names the directory.
         std::string tool = file("spool/tool");
         giveToServer(d_ + "/spool");
         return tool;
       },
       "/spool belongs to cdwriter, not to root"},
      {"a group-writable file", [&] { return file("bin/tool", 0775); }, "/bin/tool may be written by its group"},
      {"a directory others may write",
       [&] {
         // Without the sticky bit anyone could rename or delete root's entry here and put another
         // in its place.
         std::string tool = file("open/tool");
         ::chmod((d_ + "/open").c_str(), 0777);
         return tool;
       },
       "/open may be written by its group or by others"},
      {"root's entry of a sticky directory, like /tmp",
       [&] {
         // The sticky bit lets only the owner of an entry, the owner of the directory or root
         // rename or delete it, so the write right of others does not endanger root's entry.
         std::string tool = file("tmp/mine/tool");
         ::chmod((d_ + "/tmp").c_str(), 01777);
         return tool;
       },
       ""},
      {"another's entry of a sticky directory",
       [&] {
         // The same sticky directory as before, but now the entry below it is the server's, and
         // its owner may swap it.
         std::string tool = file("tmp/theirs/tool");
         ::chmod((d_ + "/tmp").c_str(), 01777);
         giveToServer(d_ + "/tmp/theirs");
         return tool;
       },
       "/tmp/theirs belongs to cdwriter"},
      {"a name missing where nobody else may create it", [&] { return mkdir("bin") + "/missing/tool"; }, ""},
      {"a name missing in a sticky directory", [&] { return mkdir("tmp", 01777) + "/planted"; },
       "/tmp/planted does not exist, and others may create it in"},
      {"root's link to root's file",
       [&] {
         std::string tool = file("real/tool");
         fs::create_directories(d_ + "/bin");
         // A relative link counts from the directory it lies in: bin/../real/tool is real/tool.
         fs::create_symlink("../real/tool", d_ + "/bin/tool");
         return d_ + "/bin/tool";
       },
       ""},
      {"the server's link in a sticky directory",
       [&] {
         std::string tool = file("real/tool");
         mkdir("tmp", 01777);
         // The target is root's file; the reason comes from the link, which the server's account
         // could point elsewhere.
         fs::create_symlink(tool, d_ + "/tmp/tool");
         giveToServer(d_ + "/tmp/tool");
         return d_ + "/tmp/tool";
       },
       "/tmp/tool belongs to cdwriter"},
      {"root's link to the server's file",
       [&] {
         // Here the link is root's and its target is not, so the reason must name the target's
         // path instead of the link's.
         std::string theirs = file("spool/evil");
         giveToServer(theirs);
         fs::create_directories(d_ + "/bin");
         fs::create_symlink(theirs, d_ + "/bin/tool");
         return d_ + "/bin/tool";
       },
       "/spool/evil belongs to cdwriter"},
      {"a link loop",
       [&] {
         fs::create_directories(d_ + "/bin");
         // a leads to b and b to a, so the walk ends only by its limit on links.
         fs::create_symlink("b", d_ + "/bin/a");
         fs::create_symlink("a", d_ + "/bin/b");
         return d_ + "/bin/a";
       },
       "more than 40 links"},
      {"a directory", [&] { return mkdir("bin"); }, "/bin is a directory"},
      {"a file on the way", [&] { return file("bin/tool") + "/more"; }, "/bin/tool is not a directory"},
      {"a named pipe",
       [&] {
         mkdir("bin");
         ::mkfifo((d_ + "/bin/fifo").c_str(), 0755);
         return d_ + "/bin/fifo";
       },
       "/bin/fifo is not a regular file"},
      {"a relative path", [&] { return std::string("bin/tool"); }, "bin/tool is not an absolute path"},
      {"a link of /proc, whose text is not where it leads",
       [&] {
         // For a removed file the kernel shows the old path with " (deleted)" appended as the
         // link's text. A file of exactly that name is made below, so following the text would
         // reach a different file from the one that opening the link gives.
         std::string gone = file("bin/gone");
         held_.reset(::open(gone.c_str(), O_RDONLY | O_CLOEXEC));
         fs::remove(gone);
         file("bin/gone (deleted)");
         return "/proc/self/fd/" + std::to_string(held_.get());
       },
       "does not lead to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases reuse names such as bin/tool with other owners and modes, so what the previous case
    // left has to go first.
    for (const auto& entry : fs::directory_iterator(d_)) fs::remove_all(entry.path());
    std::string path = c.lay();
    SafePath::Result result = SafePath::examine(path, {0});
    // A path that is safe must give no reason at all; otherwise a part is compared, as the full
    // reason may hold more, such as the temporary directory's name.
    if (c.problem.empty()) {
      EXPECT_EQ(result.problem, "");
    } else {
      EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
    }
  }
}

// The places a rule about directories must look at: where each link lies, and the
// file reached, so that a link out of a directory or into one is seen either way.
TEST_F(SafePathTest, ReportsTheFileReachedAndWhereEachLinkLies) {
  std::string tool = file("real/tool");
  fs::create_directories(d_ + "/bin");
  fs::create_symlink(d_ + "/real", d_ + "/bin/dir");
  // The ".." must be taken after the link dir has been followed: bin/dir is real, its parent is
  // the test directory, and real/./tool below that is the file. Cancelling "dir/.." as text would
  // look for bin/real/tool, which does not exist.
  fs::create_symlink("dir/../real/./tool", d_ + "/bin/tool");
  SafePath::Result result = SafePath::examine(d_ + "/bin/tool", {0});
  EXPECT_EQ(result.problem, "");
  EXPECT_FALSE(result.missing);
  EXPECT_EQ(result.resolved, tool);
  // In the order of the walk: first the link asked for, then the link met inside its text, last
  // the file.
  EXPECT_EQ(result.places, (std::vector<std::string>{d_ + "/bin/tool", d_ + "/bin/dir", tool}));

  result = SafePath::examine(d_ + "/bin/none/tool", {0});
  EXPECT_TRUE(result.missing);
  // Names from the first missing one on stay in the result as they were asked for.
  EXPECT_EQ(result.resolved, d_ + "/bin/none/tool");

  // A trusted second owner: the account that started a server without root.
  giveToServer(tool);
  // The list holds the user ids accepted as owners; the same file is refused again as soon as the
  // list names root alone.
  EXPECT_EQ(SafePath::examine(tool, {0, uid_}).problem, "");
  EXPECT_NE(SafePath::examine(tool, {0}).problem.find("belongs to cdwriter, not to root"), std::string::npos);
}

}  // namespace
