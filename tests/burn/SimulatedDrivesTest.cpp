// Drive detection and the reload against the simulated drives and the real server.
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "burn/WriterDetection.h"
#include "config/Config.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"
#include "support/ToolSandbox.h"

namespace {

bool built(const char* tool) { return ::access((TestInstallation::buildBinDir() + "/" + tool).c_str(), X_OK) == 0; }

// Runs TRVsimctl on the simulation directory `simDir`.
void simctl(const std::string& simDir, const std::string& args) {
  std::string command = "TRVsimulationDir='" + simDir + "' '" + TestInstallation::buildBinDir() + "/TRVsimctl' " + args +
                        " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string simctlList(const std::string& simDir) {
  std::string command = "TRVsimulationDir='" + simDir + "' '" + TestInstallation::buildBinDir() + "/TRVsimctl' list";
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// Only existence is checked at a reload; until a dummy is built the real tool serves.
std::string orInstalled(const char* dummy, const char* installed) {
  return built(dummy) ? TestInstallation::buildBinDir() + "/" + dummy : installed;
}

class SimulatedDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!built("cdrecord-dummy") || !built("TRVsimctl")) GTEST_SKIP() << "simulated drives not built";
    ToolSandbox::processWide();
  }
};

// The dummy's scan and inquiry lines go through the server's own parsers.
TEST_F(SimulatedDrivesTest, DetectionFindsTheVirtualDrives) {
  ToolSandbox box;
  std::string simDir = box.dir + "/sim";
  ::mkdir(simDir.c_str(), 0755);
  simctl(simDir, "add w1 cdwriter");
  simctl(simDir, "add w2 dvdwriter");
  simctl(simDir, "add r1 cdrom");
  ::setenv("TRVsimulationDir", simDir.c_str(), 1);
  auto config = box.config("simulation = on\ncdrecordSimulationPath = " + TestInstallation::buildBinDir() +
                           "/cdrecord-dummy\nrootGatePath = " + box.dir + "/none\n");
  WriterDetection::checkCdrecordVersion(*config);
  WriterDetection::detectWriters(*config);
  for (int i = 0; i < config->writers().count.load(); ++i) WriterDetection::inquireWriter(*config, i);
  ::unsetenv("TRVsimulationDir");

  ASSERT_EQ(config->writers().count.load(), 3);
  const WriterTable& w = config->writers();
  // The reader first, then the writers by their CD-R speeds.
  EXPECT_EQ(w[0].mediaText, "-");
  EXPECT_EQ(w[1].deviceKey, "device.TRVSIMDVD-RWDVD+RWS1-1");
  EXPECT_EQ(w[1].mediaText, "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW");
  EXPECT_EQ(w[1].description, "TRVSIM DVD-RW DVD+RW S1 1.00");
  // Each medium's speed is what the drive's capabilities page reports: its CD write
  // speed, and its DVD speed from the descriptors, not the CD speed's DVD figure.
  struct Speed {
    int writer;
    const char* medium;
    int speed;
  };
  for (const Speed& k : {Speed{0, ".CD", 32}, Speed{0, ".CD-R", 0}, Speed{1, ".CD", 48}, Speed{1, ".CD-R", 48},
                         Speed{1, ".CD-RW", 48}, Speed{1, ".DVD-R", 16}, Speed{1, ".DVD+RW", 16},
                         Speed{2, ".CD-R", 12}, Speed{2, ".CD-RW", 12}, Speed{2, ".DVD+R", 0}}) {
    EXPECT_EQ(config->getActiveInt(ConfigKey::named((w[k.writer].deviceKey + k.medium).c_str())), k.speed)
        << w[k.writer].deviceKey << k.medium;
  }
  EXPECT_EQ(config->writers().maxSpeed.load(), 48);
  EXPECT_EQ(w[2].deviceKey, "device.PLEXTORCD-RPX-W1210A-1");
  EXPECT_EQ(w[2].mediaText, "CD-R, CD-RW");
  EXPECT_EQ(w[2].description, "PLEXTOR CD-R   PX-W1210A 1.10");
  EXPECT_EQ(WriterDetection::getSupportedMedia(*config), "DVD-R DVD-RW DVD+R DVD+RW");
  // The device files must be the ones the simulation answers to.
  std::string list = simctlList(simDir);
  for (int i = 0; i < 3; ++i) {
    std::string pair = "\t" + w[i].dev + "\t" + w[i].writerRawDevice + "\t";
    EXPECT_NE(list.find(pair), std::string::npos) << pair << " not in\n" << list;
  }
  EXPECT_TRUE(config->writers().cdReaderPresent.load());
  EXPECT_EQ(config->toolVersions().get("cdrecord"), "Cdrecord-dummy 2.6.4");
}

TEST_F(SimulatedDrivesTest, ServerWithTwoVirtualWritersIsConfigured) {
  if (!built("TRVserver")) GTEST_SKIP() << "no server";
  TestInstallation inst;
  simctl(inst.simDir, "add cd cdwriter");
  simctl(inst.simDir, "add dvd dvdwriter");
  std::string bin = TestInstallation::buildBinDir();
  inst.writeConfig("simulation = on\nlogLevel = 5\n"
                   "cdrecordSimulationPath = " + inst.homeDir + "/bin/cdrecord-dummy\n"
                   "growisofsSimulationPath = " + inst.homeDir + "/bin/growisofs-dummy\n"
                   "dvd+rw-formatSimulationPath = " + orInstalled("dvd+rw-format-dummy", "/usr/bin/dvd+rw-format") + "\n"
                   "dvd+rw-mediainfoSimulationPath = " + orInstalled("dvd+rw-mediainfo-dummy", "/usr/bin/dvd+rw-mediainfo") + "\n"
                   "mkisofsInternalPath = /usr/bin/mkisofs\nmkisofsPath = /usr/bin/mkisofs\n"
                   "setSchedulerPath = " + bin + "/setScheduler\n"
                   "cdrdao = off\nverify = off\n");
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  // The writer queues are built only for a configured server.
  ASSERT_TRUE(server.waitForOutput("numOfQueues = 2")) << server.output();
  std::string out = server.output();
  EXPECT_EQ(out.find("reload(): "), std::string::npos) << out;
  EXPECT_NE(out.find("writer = 0,0,0, writerRawDevice = /dev/scd0"), std::string::npos) << out;
  EXPECT_NE(out.find("writer = 0,1,0, writerRawDevice = /dev/scd1"), std::string::npos) << out;
  EXPECT_NE(out.find("writers = 2"), std::string::npos) << out;
  // The faster writer comes first: the DVD writer reports 48x for CDs, the CD writer 12x.
  EXPECT_NE(out.find("CD-writer used: \"TRVSIM DVD-RW DVD+RW S1 1.00\""), std::string::npos) << out;
}

TEST_F(SimulatedDrivesTest, ServerWithoutDrivesReportsTheFirstFailingCheck) {
  if (!built("TRVserver")) GTEST_SKIP() << "no server";
  TestInstallation inst;
  std::filesystem::remove(inst.homeDir + "/bin/cdrdao");  // the fixture's copy of the installed one
  inst.writeConfig("simulation = off\ncdrdaoInternalPath = " + inst.homeDir + "/bin/cdrdao\n");
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  std::string expected = "reload(): The tool cdrdao (" + inst.homeDir + "/bin/cdrdao) does not exist";
  EXPECT_TRUE(server.waitForOutput(expected)) << server.output();
}

// With the installed tools as the server's own copies the checks get as far as the
// bus scan, which finds no SCSI driver on a machine without drives.
TEST_F(SimulatedDrivesTest, ServerWithTheInstalledToolsSaysThatItFindsNoWriter) {
  if (!built("TRVserver")) GTEST_SKIP() << "no server";
  for (const char* tool : {"/usr/bin/cdrecord", "/usr/bin/cdrdao", "/usr/bin/mkisofs"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  }
  TestInstallation inst;
  std::string bin = TestInstallation::buildBinDir();
  // Debian's own wodim passes as cdrecord; a machine without a drive is told so.
  inst.writeConfig("simulation = off\nverify = off\nlogLevel = 2\n"
                   "cdrecordInternalPath = /usr/bin/cdrecord\ncdrdaoInternalPath = /usr/bin/cdrdao\n"
                   "mkisofsInternalPath = /usr/bin/mkisofs\nsetSchedulerPath = " + bin + "/setScheduler\n");
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  EXPECT_TRUE(server.waitForOutput("reload(): Cannot autodetect a writer.")) << server.output();
  EXPECT_NE(server.output().find("writers = 0"), std::string::npos);
}

}  // namespace
