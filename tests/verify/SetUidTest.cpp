// TRVverify and its dummy installed set-user-id root must never read for their
// caller what the caller may not read.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VerifyFixture.h"

namespace {

const uid_t kNobody = 65534;

class SetUidTest : public VerifyFixture {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make set-user-id copies";
    struct statvfs fs;
    if (::statvfs(work.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "nosuid file system";
    for (const char* program : {"TRVverify", "TRVverify-dummy"}) {
      std::string copy = work + "/" + program;
      std::filesystem::copy_file(programPath(program), copy);
      ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
    }
    tree = makeTree("tree", {{"open.txt", "anyone may read this"}, {"secret.txt", "root only"}});
    image = mkisofs(tree, {"-rational-rock"}, work + "/session.iso");
    addDrive("w1");
    ASSERT_EQ(simctl({"insert", "w1", "CD-R"}).status, 0);
    writeSession("w1", image);
    medium = driveDir("w1") + "/medium";
    // Root-only copies of what the caller could otherwise read.
    secretImage = work + "/secret.iso";
    std::filesystem::copy_file(image, secretImage);
    ASSERT_EQ(::chmod(secretImage.c_str(), 0600), 0);
    ASSERT_EQ(::chmod((tree + "/secret.txt").c_str(), 0600), 0);
  }

  // Runs the set-user-id copy of `program` as nobody.
  ProgramResult asNobody(const std::string& program, const std::vector<std::string>& args) {
    ProgramResult result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::setenv("TRVsimulationDir", simDir.c_str(), 1);
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(100);
      std::string path = work + "/" + program;
      std::vector<char*> argv = {path.data()};
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      _exit(101);
    }
    ::close(fds[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  std::string tree, image, medium, secretImage;
};

TEST_F(SetUidTest, ReadsOnlyWhatTheCallerMayRead) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string expected;
  } cases[] = {
      // What the caller may read is read as before.
      {"TRVverify", {image, medium}, 0, "verified 0 MB: no differences"},
      {"TRVverify", {"-readISOHeader", "0", medium}, 0, "preparer ID = "},
      {"TRVverify-dummy", {image, "/dev/scd0"}, 0, "verified 0 MB: no differences"},
      // References are opened with the caller's rights,
      {"TRVverify", {secretImage, medium}, 2, "cannot open " + secretImage + " (Permission denied)"},
      {"TRVverify-dummy", {secretImage, "/dev/scd0"}, 2, "cannot open " + secretImage + " (Permission denied)"},
      {"TRVverify", {tree, secretImage}, 2, "cannot open " + secretImage + " (Permission denied)"},
      // and so is a file in a directory reference, after the disc was opened.
      {"TRVverify-dummy", {tree, "/dev/scd0"}, 1, "error: secret.txt: cannot read it here (Permission denied)"},
      // A "device" that is no CD/DVD drive is opened as the caller too.
      {"TRVverify", {"-readISOHeader", "0", secretImage}, 2, "cannot open " + secretImage + " (Permission denied)"},
      {"TRVverify", {"-readISOHeader", "0", "/etc/shadow"}, 2, "cannot open /etc/shadow (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args.front());
    ProgramResult r = asNobody(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("root only"), std::string::npos) << r.output;
  }
}

// Nodes below /dev/shm lie outside /dev's rules; a root-only node whose numbers no
// CD/DVD drive has must be opened as the caller, that is, not at all.
TEST_F(SetUidTest, OpensNoOtherDeviceWithRootRights) {
  TempDir nodes("/dev/shm/trv-verify-");
  std::string loop = nodes.path() + "/loop";
  std::string cd = nodes.path() + "/sr";
  if (::mknod(loop.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0 ||
      ::mknod(cd.c_str(), S_IFBLK | 0600, makedev(11, 250)) != 0)
    GTEST_SKIP() << "cannot make device nodes";
  ASSERT_EQ(::chmod(nodes.path().c_str(), 0755), 0);
  for (const std::string& node : {loop, cd}) {
    SCOPED_TRACE(node);
    ProgramResult r = asNobody("TRVverify", {"-readISOHeader", "0", node});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot open " + node + " (Permission denied)"), std::string::npos) << r.output;
  }
}

}  // namespace
