// Tests of reading the configuration files, the generated files, the password file,
// the user lookups and the reload.
#include <sys/stat.h>
#include <unistd.h>

#include "BuildSettings.h"
#include "lang/Integer.h"
#include "support/ConfigFixture.h"

namespace {

using ConfigFileTest = ConfigFixture;

// Loads short configuration texts and checks the values, messages and files that come of them. The
// second argument of load is the text of the root companion, config-root; message(*config) is
// compared with errorIn, which takes the file, the line, the item as shown and the error. Tests of
// generated files construct Config directly, so that no main file exists beforehand, while tests
// of a reload rewrite the file and call file().read() on the same object. A load without errors
// leaves the message at level 0, a bad line raises it to 100.
TEST_F(ConfigFileTest, KeyAndValueMaySeparateInEveryWay) {
  // The last line also shows that the letter case of a name does not matter and that tabs around a
  // value are dropped before it is parsed; parseInteger itself refuses a leading tab.
  for (const char* line : {"logLevel 4\n", "logLevel=4\n", "logLevel = 4\n", "logLevel==4\n", "\tLOGLEVEL\t4\t\n"}) {
    auto config = load(line);
    EXPECT_EQ(config->getActiveInt(ConfigKey::logLevel), 4) << line;
    // The level is kept twice, as the item's active value and as a plain field, and a load has to
    // set both.
    EXPECT_EQ(config->logLevel, 4) << line;
    EXPECT_EQ(config->message().level(), 0) << message(*config);
  }
  auto config = load("PortNo 4711\n");
  EXPECT_EQ(config->getActiveInt(ConfigKey::portNo), 4711);
}

TEST_F(ConfigFileTest, BadLinesAreReportedWithTheirPlaceAndOnlyTheFirstCounts) {
  struct Case {
    const char* text;
    int line;
    const char* shown;
    const char* error;
  };
  // The shown text joins name and value with "=" whatever the file used, so "logLevel 5" appears
  // as "logLevel=5". A "#" makes a comment only at the start of the line: the indented one is read
  // as a name with the value "word". 99999999999 consists of digits only but does not fit into 32
  // bits.
  const Case cases[] = {
      {"logLevel 4\nlogLevel 5\n", 2, "logLevel=5", "logLevel already set in line 1"},
      {"# fine\n   # word\n", 2, "#=word", "unknown symbol"},
      {"bogus 1\n", 1, "bogus=1", "unknown symbol"},
      {"maxStoreMBs 100\n", 1, "maxStoreMBs=100", ": use maxMBytesInSpoolDir (see TRVserver/config.eg)"},
      {"imageFile /tmp/x.iso\n", 1, "imageFile=/tmp/x.iso", "now internal, remove line"},
      {"verify perhaps\n", 1, "verify=perhaps", "invalid boolean"},
      {"portNo 12x\n", 1, "portNo=12x", "invalid integer <12x>"},
      {"maxCopies 12x\n", 1, "maxCopies=12x", "invalid integer value"},
      {"waitForCD 99999999999\n", 1, "waitForCD=99999999999", "invalid integer value"},
      {"laser sometimes\n", 1, "laser=sometimes", "invalid boolean"},
      {"device.X-1.CD fast\n", 1, "device.X-1.CD=fast", "invalid integer <fast>"},
  };
  for (const Case& c : cases) {
    auto config = load(c.text);
    EXPECT_EQ(config->message().level(), 100) << c.text;
    EXPECT_EQ(message(*config), errorIn("config", c.line, c.shown, c.error));
  }
  // The rest of the file still applies, and later errors are dropped.
  auto config = load("bogus 1\nlogLevel 4\nimageFile x\nportNo 99\n");
  EXPECT_EQ(message(*config), errorIn("config", 1, "bogus=1", "unknown symbol"));
  EXPECT_EQ(config->getActiveInt(ConfigKey::logLevel), 4);
  EXPECT_EQ(config->getActiveInt(ConfigKey::portNo), 99);
}

TEST_F(ConfigFileTest, UserAndGroupTakeEffectOnlyInTheRootCompanion) {
  // Names without an account prove that the main file's lines are not even looked up; in the
  // companion the same names end in an error below.
  auto config = load("user nosuchuser\ngroup nosuchgroup\n");
  EXPECT_EQ(config->message().level(), 0) << message(*config);
  EXPECT_EQ(config->user, "cdwriter");
  // The account cdwriter has to exist on the test machine, because getUserId throws for an unknown
  // name.
  EXPECT_EQ(config->uid, SystemUsers::getUserId("cdwriter"));

  config = load("", "user root\ngroup root\n");
  EXPECT_EQ(config->message().level(), 0) << message(*config);
  EXPECT_EQ(config->user, "root");
  EXPECT_EQ(config->uid, 0);
  EXPECT_EQ(config->gid, 0);

  config = load("", "user nosuchuser\n");
  EXPECT_EQ(message(*config), errorIn("config-root", 1, "user=nosuchuser", "Unknown user: nosuchuser"));
  config = load("", "group nosuchgroup\n");
  EXPECT_EQ(message(*config), errorIn("config-root", 1, "group=nosuchgroup", "Unknown group: nosuchgroup"));

  // Items may appear in the root companion only when the main file left them out.
  config = load("portNo 1\n", "logLevel 3\nportNo 2\n");
  EXPECT_EQ(config->getActiveInt(ConfigKey::logLevel), 3);
  EXPECT_EQ(config->getActiveInt(ConfigKey::portNo), 1);
  EXPECT_EQ(message(*config), errorIn("config-root", 2, "portNo=2", "portNo already set in line 1"));
}

TEST_F(ConfigFileTest, SpecialKeysSetTheirFields) {
  auto config = load(
      "maxOpenSessions auto\nmaxSpeed 52\nmaxVerifySpeed 8\nCDwriters 0,0,0\nCDROM 1,0,0\n"
      "defaultFilesDir /df\neMailOnError ops@example.com\norganization Acme  Inc.\n"
      "imageOnTheFly off\nlaser off\nremoveSessions on\nmaxCopies 3\nwaitForCD 20\nstatusPortNo 65537\n"
      "device.PLEXTORCD-R-1.CD-R 12\nhomeDir " + dir + "\n");
  EXPECT_EQ(config->message().level(), 0) << message(*config);
  EXPECT_EQ(config->getActiveInt(ConfigKey::maxOpenSessions), 3);
  // After maxSpeed 52 and maxVerifySpeed 8 the field holds 8, not 52.
  EXPECT_EQ(config->writers().maxSpeed, 8);
  EXPECT_EQ(config->defaultFilesDir, "/df");
  EXPECT_EQ(config->eMailOnError, "ops@example.com");
  // Blanks inside a value are kept as written, here both of them.
  EXPECT_EQ(config->organization, "Acme  Inc.");
  EXPECT_FALSE(config->imageOnTheFly);
  EXPECT_FALSE(config->laser);
  EXPECT_TRUE(config->removeSessions);
  EXPECT_EQ(config->maxCopies, 3);
  EXPECT_EQ(config->waitForCD, 20);
  // Only the low 16 bits of the port number remain: 65537 - 65536 = 1. No error is reported for
  // it.
  EXPECT_EQ(config->statusPortNo, 1);
  // The key is spelled in lower case here and in mixed case in the file, yet it names the same
  // item.
  EXPECT_EQ(config->getActiveInt(ConfigKey::named("device.plextorcd-r-1.cd-r")), 12);
  EXPECT_EQ(config->homeDir, dir);
  // Loading homeDir also changes HOME for the whole test process, not just the Config object.
  EXPECT_STREQ(std::getenv("HOME"), dir.c_str());

  config = load("maxOpenSessions 5\n");
  EXPECT_EQ(config->getActiveInt(ConfigKey::maxOpenSessions), 5);
}

TEST_F(ConfigFileTest, LogSwitchesRaiseTheLevelOfThePreviousLoad) {
  struct Case {
    const char* text;
    int32_t level;
  };
  // Each switch asks for a minimum level: 3 for requests, 4 for verbose, 5 for subprocesses. With
  // two switches the higher one wins, and a switch that is off leaves the default of 1.
  const Case cases[] = {
      {"logRequests on\n", 3},
      {"logVerbose on\n", 4},
      {"logSubProcess on\n", 5},
      {"logRequests on\nlogVerbose on\n", 4},
      {"logRequests off\n", 1},
  };
  for (const Case& c : cases) {
    auto config = load(c.text);
    EXPECT_EQ(config->getActiveInt(ConfigKey::logLevel), c.level) << c.text;
  }
  // The copy is from the previous load: at level 3 logRequests changes nothing.
  auto config = load("logLevel 3\n");
  write("config", "logRequests on\n");
  // The same object reads again, so the level of the first load is still known; a new Config would
  // start from the defaults.
  config->file().read();
  EXPECT_EQ(config->getActiveInt(ConfigKey::logLevel), 3);
}

TEST_F(ConfigFileTest, GeneratedFilesMatchByteForByte) {
  // No main file has been written, so the constructor has to generate one along with the greeting
  // and waitForCD files.
  auto config = std::make_unique<Config>(configFile);
  EXPECT_EQ(config->message().level(), 0) << message(*config);
  std::string text = fileContents(TRV_TEST_DATA_DIR "/config/generated-config");
  ASSERT_FALSE(text.empty());
  // The stored text has marks in place of the directories that are set at build time, so one file
  // serves builds with different directories.
  text = replaceAll(text, "@CONFIG_DIR@", TRV_CONFIG_DIR);
  text = replaceAll(text, "@HOME_DIR@", TRV_HOME_DIR);
  EXPECT_EQ(read("config"), text);
  struct stat st;
  ASSERT_EQ(::stat(configFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(read("greeting"), "Welcome to TRVserver.\n\nThis is the contents of " + dir + "/greeting.\n");
  // The $ names go into the file literally; they are not filled in when it is generated.
  EXPECT_EQ(read("waitForCD"),
            "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
            "Please insert a CD-R(W) and wait until it is ejected!\n\nThis is the contents of " +
                dir + "/waitForCD.\n");
}

TEST_F(ConfigFileTest, AGeneratedFileBelongsToTheAccountOfTheRootCompanion) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  // The companion must be there before the Config is made, because the constructor generates the
  // main file and gives it to this account.
  write("config-root", "user = nobody\ngroup = nogroup\n");
  auto config = std::make_unique<Config>(configFile);
  struct stat st;
  ASSERT_EQ(::stat(configFile.c_str(), &st), 0);
  EXPECT_EQ(static_cast<int32_t>(st.st_uid), SystemUsers::getUserId("nobody"));
  EXPECT_EQ(static_cast<int32_t>(st.st_gid), SystemUsers::getGroupId("nogroup"));
}

TEST_F(ConfigFileTest, ExistingFilesAreNeverOverwritten) {
  write("greeting", "Hello\n");
  auto config = load("portNo 4711\n");
  // The blank between name and value would show a rewrite, since generated lines use "=".
  EXPECT_EQ(read("config"), "portNo 4711\n");
  EXPECT_EQ(read("greeting"), "Hello\n");
}

TEST_F(ConfigFileTest, HtmlViewOfTheConfiguration) {
  auto config = load("eMailOnError ops@example.com\nDVDSupport off\nmkisofsArgs = -V <b>\n");
  // The writers are set on the object after the load, to tell apart the devices in use and the
  // setting in the file.
  config->writers()[0].dev = "0,0,0";
  config->writers()[1].dev = "ATAPI:1,0,0";
  config->writers().count = 2;
  std::string html = config->file().buildText(true);
  EXPECT_EQ(html.rfind("<h2># 1. Features</h2>\naudioCDSupport = on<br>\n", 0), 0u) << html;
  EXPECT_NE(html.find("<h2># 2. Server</h2>\nportNo = 12411<br>\n"), std::string::npos);
  EXPECT_NE(html.find("CDwriters = 0,0,0;ATAPI:1,0,0<br>\n"), std::string::npos);
  // Values are text on the page, never markup nor page markers.
  EXPECT_NE(html.find("eMailOnError = ops&#64;example.com<br>\n"), std::string::npos) << html;
  EXPECT_NE(html.find("mkisofsArgs = -V &lt;b&gt;<br>\n"), std::string::npos) << html;
  // The whole page is searched, so any other word containing "group" would fail this too.
  EXPECT_EQ(html.find("group"), std::string::npos);
  EXPECT_EQ(html.find("growisofsPath"), std::string::npos);
  std::string text = config->file().buildText(false);
  EXPECT_NE(text.find("\neMailOnError=ops@example.com\n"), std::string::npos);
  // The file text keeps the setting "auto", while the page above lists the two devices in use,
  // joined by a semicolon. Likewise the "@" of the mail address is escaped on the page only.
  EXPECT_NE(text.find("\nCDwriters=auto\n"), std::string::npos);
  EXPECT_EQ(text.find("growisofsPath"), std::string::npos);
}

TEST_F(ConfigFileTest, PasswordFileGetsEightRandomCapitalsOnce) {
  auto config = load("");
  std::string path = config->file().passwordFile();
  // dir() already ends with a slash and another one is added; the system treats the two as one.
  EXPECT_EQ(path, dir + "//password");
  std::string password = read("password");
  EXPECT_TRUE(isEightCapitals(password)) << password;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the password, unlike the generated configuration with its
  // mode 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(config->file().readPassword(), password);

  // A password in place is kept; the placeholder is replaced at once.
  config = load("");
  EXPECT_EQ(read("password"), password);
  write("password", std::string(TRV_INITIAL_ADMIN_PASSWORD) + "\n");
  config = load("");
  EXPECT_TRUE(isEightCapitals(read("password")));
  EXPECT_NE(config->file().readPassword(), TRV_INITIAL_ADMIN_PASSWORD);

  config->file().writePassword("Secret");
  // The password is written without a newline, and the comparison is exact.
  EXPECT_EQ(read("password"), "Secret");
  write("password", "first\tline\nsecond");
  // Reading stops at the first tab or newline, so only "first" is left of the two lines.
  EXPECT_EQ(config->file().readPassword(), "first");
}

TEST(ConfigUsers, ColonFileLookups) {
  EXPECT_EQ(SystemUsers::getUserId("root"), 0);
  EXPECT_EQ(SystemUsers::getGroupId("root"), 0);
  EXPECT_EQ(SystemUsers::getUserName(0), "root");
  EXPECT_EQ(SystemUsers::getGroupName(0), "root");
  // An id without an account comes back as its digits, whereas an unknown name throws, as the next
  // two checks show.
  EXPECT_EQ(SystemUsers::getUserName(987654), "987654");
  EXPECT_EQ(thrownMessage([] { SystemUsers::getUserId("no-such-user"); }), "Unknown user: no-such-user");
  EXPECT_EQ(thrownMessage([] { SystemUsers::getGroupId("no-such-group"); }), "Unknown group: no-such-group");
  // Only whole fields match.
  EXPECT_EQ(SystemUsers::lookupColonFile("/etc/passwd", 0, "roo", 2), "");
  // Field 0 of a passwd line is the name and field 2 the numeric id. A file that cannot be opened
  // gives the same result as a name that is not found, and nothing is thrown.
  EXPECT_EQ(SystemUsers::lookupColonFile("/nonexistent", 0, "root", 2), "");
}

TEST_F(ConfigFileTest, ABadLineIsAddedToAWarningThatIsShown) {
  auto config = configured();
  config->message().set(80, String::tmp.append("The copy of cdrecord is not up to date"),
                        "/config/error/cdrecord.html");
  write("config", read("config") + "imageFile /tmp/x\n");
  config->file().read();
  std::string text;
  std::string help;
  // The level rises from 80 to 100, but the warning's text stays in front and its help page is
  // kept. A plain set() with a higher level would replace both.
  EXPECT_EQ(config->message().get(&text, &help), 100);
  EXPECT_EQ(text, "The copy of cdrecord is not up to date" +
                      errorIn("config", 4, "imageFile=/tmp/x", "now internal, remove line"));
  EXPECT_EQ(help, "/config/error/cdrecord.html");
}

}  // namespace
