// Tests of the rule for program paths and argument keys: the options refused in each
// tool's own reading of its words, the directories no program may come from, and
// the attack itself against a real daemon that gives up root for its account.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/ToolRules.h"
#include "support/ConfigFixture.h"
#include "support/ProtocolClient.h"
#include "support/RunAs.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"

namespace fs = std::filesystem;

namespace {

TEST(ToolArguments, OptionsThatNameADeviceAFileToWriteOrAProgramAreRefused) {
  struct Case {
    const char* key;
    const char* value;
    bool refused;
  };
  const Case cases[] = {
      // cdrecord reads name=value with no, one or two dashes, and no abbreviation.
      {"cdrecordArgs", "", false},
      {"cdrecordArgs", "-eject driveropts=burnfree speed=4 -dummy -dao", false},
      {"cdrecordArgs", "dev=1,0,0", true},
      {"cdrecordArgs", "-dev=/dev/sr1", true},
      {"cdrecordArgs", "--msifile=/etc/motd", true},
      {"cdrecordArgs", "-eject  msifile=/etc/motd", true},
      {"cdrecordArgs", "-msinfo", false},
      {"overburnSupportArgs", "-dao -overburn", false},
      {"OverburnSupportArgs", "-overburn\tdev=REMOTE:host:1,0,0", true},
      // mkisofs reads long options abbreviated, and a single-dash word that is no
      // long option as a cluster of one-letter options; growisofs takes -Z and -M.
      {"mkisofsArgs", "-disable-deep-relocation", false},
      {"mkisofsArgs", "-V label -J -r -l -rock -root dir -follow-links", false},
      {"mkisofsArgs", "-omit-period -output-charset utf-8 -volid X -input-charset iso8859-1", false},
      {"mkisofsArgs", "-o /etc/passwd", true},
      {"mkisofsArgs", "-o/etc/passwd", true},
      {"mkisofsArgs", "-Jo/etc/passwd", true},
      {"mkisofsArgs", "-ro /etc/passwd", true},
      {"mkisofsArgs", "-vo /etc/passwd", true},
      {"mkisofsArgs", "-output=/etc/passwd", true},
      {"mkisofsArgs", "--output /etc/passwd", true},
      {"mkisofsArgs", "-log-file /etc/passwd", true},
      {"mkisofsArgs", "-log-f /etc/passwd", true},
      {"mkisofsArgs", "--jigdo-jigdo /x", true},
      {"mkisofsArgs", "-jigdo-template=/x", true},
      {"mkisofsArgs", "-Z /dev/sr1", true},
      {"mkisofsArgs", "-M/dev/sr1", true},
      // cdrdao reads its long options whole.
      {"cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc", false},
      {"cdrdaoArgs", "--eject --buffers 64", false},
      {"cdrdaoArgs", "--device /dev/sg1", true},
      {"cdrdaoArgs", "--source-device /dev/sg2", true},
      {"cdrdaoArgs", "--datafile /etc/passwd", true},
      {"cdrdaoArgs", "--cddb-directory /etc", true},
      // Other keys are not argument keys.
      {"organization", "-o /etc/passwd", false},
  };
  std::unique_ptr<Config> config = std::make_unique<Config>("/nonexistent/config");
  const ToolRules::Places none;
  for (const Case& c : cases) {
    std::string reason = ToolRules::refusal(*config, c.key, c.value, none);
    EXPECT_EQ(!reason.empty(), c.refused) << c.key << " = " << c.value << ": " << reason;
    if (c.refused) {
      // It names the word it refuses.
      EXPECT_NE(std::string(c.value).find(reason.substr(0, reason.find(' '))), std::string::npos) << reason;
      EXPECT_NE(reason.find("names a device, a file to write or a program"), std::string::npos) << reason;
    }
  }
}

class ToolPlacesTest : public ConfigFixture {};

// Programs never come from the directories whose files the server keeps for and
// from its clients; homeDir's bin/, where the server's own copies live, is allowed.
TEST_F(ToolPlacesTest, NoProgramComesFromTheServersDirectories) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the programs";
  std::unique_ptr<Config> config = load("");
  ToolRules::Places places{dir + "/spool", dir + "/home", dir + "/log", dir + "/export", dir + "/http"};
  auto program = [&](const std::string& relative) {
    std::string path = dir + "/" + relative;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
    return path;
  };
  struct Case {
    std::string path;
    std::string refusal;  // a part of the reason, "" for accepted
  };
  fs::create_directories(dir + "/home/bin");
  fs::create_symlink(program("spool/s1/evil"), dir + "/home/bin/linked");
  const Case cases[] = {
      {program("home/bin/cdrecord"), ""},
      {program("usr/bin/sox"), ""},
      {dir + "/usr/bin/missing", ""},
      {program("spool/s1/tool"), "lies below spoolDir " + dir + "/spool"},
      {program("log/tool"), "lies below logDir"},
      {program("export/tool"), "lies below exportDir"},
      {program("http/tool"), "lies below httpDir"},
      {program("home/alice/tool"), "lies below homeDir " + dir + "/home, where only bin/ may hold programs"},
      {dir + "/home/bin/linked", "spool/s1/evil lies below spoolDir"},
      {dir + "/spool/s1/not-yet-there", "lies below spoolDir"},
  };
  for (const Case& c : cases) {
    std::string reason = ToolRules::refusal(*config, "cdrecordSimulationPath", c.path, places);
    if (c.refusal.empty()) {
      EXPECT_EQ(reason, "") << c.path;
    } else {
      EXPECT_NE(reason.find(c.refusal), std::string::npos) << c.path << ": " << reason;
    }
  }
  // Every key that ends in Path names a program; other keys are not looked at.
  EXPECT_NE(ToolRules::refusal(*config, "verifySimulationPath", dir + "/log/tool", places), "");
  EXPECT_NE(ToolRules::refusal(*config, "DVD+RW-FORMATPATH", dir + "/log/tool", places), "");
  EXPECT_EQ(ToolRules::refusal(*config, "logoURL", dir + "/log/tool", places), "");
}

// The attack from outside: the server's account (which owns the configuration
// file) points a tool key at a program of its choosing, or an argument key at a
// file of root's. The daemon, started as root, must refuse it at its reload with a
// message that names the key, the path and the rule, and run nothing of it; the
// same with the rights kept (config-root says user=root), where it would run as root.
TEST(ToolRulesAttack, TheReloadRefusesProgramsAndArgumentsTheAccountChose) {
  uid_t uid;
  gid_t gid;
  if (::geteuid() != 0 || !accountIds("cdwriter", &uid, &gid)) GTEST_SKIP() << "needs root and the cdwriter account";
  struct Attack {
    const char* name;
    // Lays the attack out; returns its configuration line. `script` is the
    // account's program.
    std::function<std::string(TestInstallation&, const std::string& script)> plant;
    const char* rule;          // a part of the refusal
    const char* ruleKeptRoot;  // the same where the daemon keeps root, when it differs
  };
  auto rootsCopy = [](TestInstallation& inst, const std::string& relative, const std::string& script) {
    std::string path = inst.writeFile(relative, fileContents(script));
    ::chmod(path.c_str(), 0755);
    return path;
  };
  const Attack attacks[] = {
      {"a script the account wrote", [](TestInstallation&, const std::string& script) { return "soxPath = " + script; },
       "attacker belongs to cdwriter, not to root", nullptr},
      {"a program stored in the spool",
       [&](TestInstallation& inst, const std::string& script) {
         return "cdrecordSimulationPath = " + rootsCopy(inst, "spool/alice/evil", script);
       },
       "spool belongs to cdwriter, not to root", "lies below spoolDir"},
      {"a program among the users' projects",
       [&](TestInstallation& inst, const std::string& script) {
         return "mkisofsInternalPath = " + rootsCopy(inst, "home/alice/evil", script);
       },
       "lies below homeDir", nullptr},
      {"a program in a directory others may write",
       [&](TestInstallation& inst, const std::string& script) {
         std::string path = rootsCopy(inst, "shared/evil", script);
         ::chmod((inst.root + "/shared").c_str(), 0775);
         return "growisofsSimulationPath = " + path;
       },
       "shared may be written by its group or by others", nullptr},
      {"the account's link in a sticky directory",
       [&](TestInstallation& inst, const std::string&) {
         fs::create_directories(inst.root + "/tmp");
         ::chmod((inst.root + "/tmp").c_str(), 01777);
         std::string link = inst.root + "/tmp/gate";
         fs::create_symlink(TestInstallation::buildBinDir() + "/TRVrootGate", link);
         EXPECT_EQ(::lchown(link.c_str(), uid, gid), 0);
         return "rootGatePath = " + link;
       },
       "gate belongs to cdwriter, not to root", nullptr},
      {"mkisofs writing a file of root's",
       [](TestInstallation& inst, const std::string&) { return "mkisofsArgs = -Jo" + inst.root + "/victim"; },
       "names a device, a file to write or a program", nullptr},
      {"cdrecord writing another device",
       [](TestInstallation&, const std::string&) { return std::string("cdrecordArgs = -eject dev=/dev/null"); },
       "names a device, a file to write or a program", nullptr},
  };
  const SimulatedFeatures cdOnly{false, false, false};
  for (const char* account : {"cdwriter", "root"}) {
    SCOPED_TRACE(account);
    {
      // The same installation without an attack comes up configured.
      TestInstallation inst;
      inst.writeSimulatedConfig("", cdOnly);
      ASSERT_TRUE(inst.serveAs(account));
      ServerProcess server(inst);
      ProtocolClient client(inst.port);
      ASSERT_EQ(ProtocolClient::last(client.greeting()), "OK connected") << server.output();
    }
    for (const Attack& attack : attacks) {
      SCOPED_TRACE(attack.name);
      TestInstallation inst;
      std::string victim = inst.writeFile("victim", "root's file\n");
      ::chmod(victim.c_str(), 0644);
      // The account's own directory and program: were it run, it would take root's
      // file where it runs as root, and leave a mark where it runs at all.
      std::string marks = inst.root + "/marks";
      fs::create_directories(marks);
      ::chmod(marks.c_str(), 0777);
      std::string script = inst.writeFile("attacker/evil", "#!/bin/sh\nchown cdwriter '" + victim + "'\ntouch '" +
                                                               marks + "/ran'\necho 'evil 1.0'\n");
      ::chmod(script.c_str(), 0755);
      ASSERT_EQ(::lchown(script.c_str(), uid, gid), 0);
      ASSERT_EQ(::lchown((inst.root + "/attacker").c_str(), uid, gid), 0);
      std::string line = attack.plant(inst, script);
      std::string key = line.substr(0, line.find(' '));
      std::string value = line.substr(line.find(" = ") + 3);
      // In place of the installation's own line of that key, if it has one.
      inst.writeSimulatedConfig("", cdOnly);
      std::string config = inst.readFile("etc/config");
      size_t at = config.find("\n" + key + " = ");
      if (at == std::string::npos) {
        config += line + "\n";
      } else {
        config.replace(at + 1, config.find('\n', at + 1) - at - 1, line);
      }
      inst.writeFile("etc/config", config);
      ASSERT_TRUE(inst.serveAs(account));

      ServerProcess server(inst);
      ASSERT_TRUE(server.listening()) << server.output();
      ProtocolClient client(inst.port);
      EXPECT_EQ(ProtocolClient::last(client.greeting()).rfind("ERR server configuration error", 0), 0u);
      std::string out = server.output();
      EXPECT_NE(out.find("reload(): " + key + " " + value + " is refused: "), std::string::npos) << out;
      const char* rule = std::string_view(account) == "root" && attack.ruleKeptRoot ? attack.ruleKeptRoot : attack.rule;
      EXPECT_NE(out.find(rule), std::string::npos) << out;
      EXPECT_FALSE(fs::exists(marks + "/ran"));
      struct stat st;
      ASSERT_EQ(::stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(fileContents(victim), "root's file\n");
    }
  }
}

}  // namespace
