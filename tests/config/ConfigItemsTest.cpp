// Tests of the item table, the typed accessors, the parsers, the tool paths and the
// server message.
#include <strings.h>

#include <functional>

#include "BuildSettings.h"
#include "lang/Boolean.h"
#include "lang/Integer.h"
#include "support/ConfigFixture.h"

namespace {

class ConfigItemsTest : public ConfigFixture {};

TEST_F(ConfigItemsTest, NamesMatchInAnyLetterCaseAndTheTableStaysSorted) {
  auto config = load("");
  for (const char* name : {"portNo", "PORTNO", "portno", "PortNo"}) {
    EXPECT_EQ(config->getActiveInt(name), 12411) << name;
    int32_t index = config->findItem(name, 0, config->itemCount() - 1);
    ASSERT_GE(index, 0) << name;
    EXPECT_STREQ(config->item(index)->name.toCString(), "portNo");
  }
  EXPECT_EQ(config->findItem("noSuchItem", 0, config->itemCount() - 1), -1);
  EXPECT_EQ(thrownMessage([&] { config->getItemIndex("noSuchItem"); }), "noSuchItem does not exist");

  EXPECT_EQ(thrownMessage([&] { config->addItem(new ConfigItem("LogLevel", new Integer(3))); }),
            "LogLevel already exists");
  int32_t before = config->itemCount();
  int32_t index = config->addItem(new ConfigItem("aaaFirst", new Integer(1)));
  EXPECT_EQ(index, 0);
  config->addItem(new ConfigItem("MMiddle", new Boolean(true)));
  config->addItem(new ConfigItem("zzzLast", new String("z")));
  EXPECT_EQ(config->itemCount(), before + 3);
  for (int32_t i = 1; i < config->itemCount(); ++i) {
    EXPECT_LT(strcasecmp(config->item(i - 1)->name.toCString(), config->item(i)->name.toCString()), 0)
        << "at " << i;
  }
  EXPECT_EQ(config->getActiveInt("AAAFIRST"), 1);
  EXPECT_TRUE(config->getActiveBoolean("mmiddle"));
  EXPECT_STREQ(config->getActiveValue("ZZZlast").toCString(), "z");
}

TEST_F(ConfigItemsTest, AccessorsRejectUnknownNamesAndOtherTypes) {
  auto config = load("");
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* error;
  };
  const Case cases[] = {
      {"int of string", [&] { config->getActiveInt("spoolDir"); }, "invalid item in getActiveInt"},
      {"int of unknown", [&] { config->getActiveInt("nonsense"); }, "nonsense does not exist"},
      {"bool of int", [&] { config->getActiveBoolean("portNo"); }, "invalid item in getActiveBoolean"},
      {"value of bool", [&] { config->getActiveValue("simulation"); }, "invalid item in getActiveValue"},
      {"default of int", [&] { config->getDefaultValue("portNo"); }, "invalid item in getDefaultValue"},
      {"editor bool of string", [&] { config->getEditorBoolean("logDir"); }, "invalid item in getEditorBoolean"},
      {"value of unknown", [&] { config->getActiveValue("x.y"); }, "x.y does not exist"},
  };
  for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.call), c.error) << c.what;
}

TEST_F(ConfigItemsTest, FreshConfigurationHasTheBuiltInDefaults) {
  auto config = load("");
  EXPECT_EQ(config->getActiveInt("maxOpenSessions"), 3);
  EXPECT_EQ(config->getActiveInt("maxMBytesInSpoolDir"), 4000);
  EXPECT_EQ(config->getActiveInt("gracetime"), 9);
  EXPECT_FALSE(config->getActiveBoolean("simulation"));
  EXPECT_TRUE(config->getActiveBoolean("writeProtection"));
  EXPECT_STREQ(config->getActiveValue("cdrdaoArgs").toCString(),
               "--source-driver generic-mmc-raw --driver generic-mmc");
  EXPECT_STREQ(config->getActiveValue("logoURL").toCString(), "http://@SERVER@:@PORT@/penguin.png");
  EXPECT_STREQ(config->getActiveValue("cdrecordInternalPath").toCString(), TRV_HOME_DIR "/bin/cdrecord");
  EXPECT_STREQ(config->getActiveValue("exportDir").toCString(), TRV_CONFIG_DIR "/export");
  // httpDir follows the directory of the configuration file, wherever that is.
  EXPECT_EQ(config->getActiveValue("httpDir").str(), dir + "/http");
  EXPECT_EQ(config->configDir, dir + "/");
  EXPECT_EQ(config->accountsFile, dir + "/accounts");
  EXPECT_EQ(config->maxMBytesPerSession, 800);
  EXPECT_EQ(config->reservedMBytes, 10);
  EXPECT_EQ(config->maxCopies, 10);
  EXPECT_EQ(config->organization, "unknown");
  EXPECT_EQ(config->homeDir, TRV_HOME_DIR);
}

TEST_F(ConfigItemsTest, EnvironmentVariableNamesTheConfigurationFile) {
  const char* saved = std::getenv("TRVserverConfig");
  std::string keep = saved != nullptr ? saved : "";
  ::setenv("TRVserverConfig", "/somewhere/else/trv.conf", 1);
  EXPECT_EQ(Config::defaultConfigFile(), "/somewhere/else/trv.conf");
  ::unsetenv("TRVserverConfig");
  EXPECT_EQ(Config::defaultConfigFile(), TRV_CONFIG_DIR "/config");
  if (saved != nullptr) ::setenv("TRVserverConfig", keep.c_str(), 1);
}

TEST(ConfigParsers, ParseInteger) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {"  -42", true, -42},     {"42", true, 42},
      {"", true, 0},            {"-", true, 0},
      {"007", true, 7},         {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"42 ", false, 0},        {"+5", false, 0},
      {"\t5", false, 0},        {"4 2", false, 0},
      {"--1", false, 0},        {"2147483648", false, 0},
      {"-2147483649", false, 0}, {"99999999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_EQ(Config::parseInteger(c.text), c.value) << "<" << c.text << ">";
    } else {
      EXPECT_EQ(thrownMessage([&] { Config::parseInteger(c.text); }), std::string("invalid integer <") + c.text + ">");
    }
  }
}

TEST(ConfigParsers, ParseBoolean) {
  EXPECT_TRUE(Config::parseBoolean(" On "));
  EXPECT_TRUE(Config::parseBoolean("TRUE"));
  EXPECT_FALSE(Config::parseBoolean("\toff"));
  EXPECT_FALSE(Config::parseBoolean("0"));
  EXPECT_EQ(thrownMessage([] { Config::parseBoolean("yes"); }), "invalid boolean");
}

TEST_F(ConfigItemsTest, FailedParseLeavesTheValueAlone) {
  auto config = load("");
  ConfigItem& item = config->getItem("portNo");
  Config::setFileText(item, "4711");
  EXPECT_EQ(thrownMessage([&] { Config::setFileText(item, "47x"); }), "invalid integer <47x>");
  EXPECT_EQ(static_cast<const Integer&>(item.fileValue()).value(), 4711);
  ConfigItem& flag = config->getItem("verify");
  EXPECT_EQ(thrownMessage([&] { Config::setEditorText(flag, "maybe"); }), "invalid boolean");
  EXPECT_TRUE(static_cast<const Boolean&>(flag.editorValue()).value());
  Config::setEditorText(flag, "off");
  EXPECT_FALSE(config->getEditorBoolean("verify"));
}

TEST_F(ConfigItemsTest, ToolPathsInAndOutOfSimulation) {
  struct Case {
    bool simulation;
    const char* tool;
    const char* key;
  };
  const Case cases[] = {
      {false, "mkisofs", "mkisofsInternalPath"},  {true, "mkisofs", "mkisofsInternalPath"},
      {false, "cdrecord", "cdrecordInternalPath"}, {true, "cdrecord", "cdrecordSimulationPath"},
      {false, "cdrdao", "cdrdaoInternalPath"},     {true, "cdrdao", "cdrdaoSimulationPath"},
      {false, "growisofs", "growisofsPath"},       {true, "growisofs", "growisofsSimulationPath"},
      {false, "mpg123", "mpg123Path"},             {true, "mpg123", "mpg123Path"},
      {false, "verify", "verifyPath"},             {true, "verify", "verifySimulationPath"},
  };
  auto plain = load("");
  auto simulated = std::make_unique<Config>(configFile);
  Config::setFileText(simulated->getItem("simulation"), "on");
  // Every path item holds its own name, so the text tells which key was chosen.
  for (Config* config : {plain.get(), simulated.get()}) {
    for (ConfigItem* item : config->items()) {
      if (item->name.endsWith("Path")) Config::setFileText(*item, item->name.toCString());
    }
    config->activateAll();
  }
  for (const Case& c : cases) {
    Config& config = c.simulation ? *simulated : *plain;
    EXPECT_STREQ(config.getToolPath(c.tool), c.key) << c.tool << (c.simulation ? " in simulation" : "");
  }
  EXPECT_EQ(thrownMessage([&] { plain->getToolPath("nothing"); }), "nothingPath does not exist");
}

TEST_F(ConfigItemsTest, MessageIsReplacedOnlyByAHigherLevel) {
  auto config = load("");
  config->setMessage(95, String::tmp.append("Reload config pending"), "Close all connections to TRVserver!");
  config->setMessage(80, String::tmp.append("The copy of cdrecord is not up to date"), "/config/error/cdrecord.html");
  std::string text;
  std::string help;
  EXPECT_EQ(config->getMessage(&text, &help), 95);
  EXPECT_EQ(text, "Reload config pending");
  EXPECT_EQ(help, "Close all connections to TRVserver!");
  config->setMessage(95, String::tmp.append("same level"), "");
  EXPECT_EQ(message(*config), "Reload config pending");
  config->setMessage(100, String::tmp.append("broken"), "/config/tools.html");
  EXPECT_EQ(config->getMessage(&text, &help), 100);
  EXPECT_EQ(text, "broken");
  EXPECT_EQ(help, "/config/tools.html");
}

TEST_F(ConfigItemsTest, EditorCopiesSkipThePassword) {
  auto config = load("");
  ConfigItem& password = config->getItem("password");
  Config::setEditorText(password, "secret");
  Config::copyEditorToFile(password);
  EXPECT_STREQ(static_cast<const String&>(password.fileValue()).toCString(), "");
  ConfigItem& args = config->getItem("mkisofsArgs");
  Config::setEditorText(args, "-J");
  Config::copyEditorToFile(args);
  EXPECT_STREQ(static_cast<const String&>(args.fileValue()).toCString(), "-J");
  Config::setFileText(args, "-R");
  Config::copyFileToEditor(args);
  EXPECT_STREQ(static_cast<const String&>(args.editorValue()).toCString(), "-R");
}

TEST_F(ConfigItemsTest, ActiveTextStaysReadableAfterAReloadChangesIt) {
  auto config = load("spoolDir = /first\n");
  const String& before = config->getActiveValue("spoolDir");
  write("config", "spoolDir = /second\n");
  config->readConfig();
  EXPECT_STREQ(config->getActiveValue("spoolDir").toCString(), "/second");
  // A web thread may still hold the old text; it must be intact, not freed.
  EXPECT_STREQ(before.toCString(), "/first");
}

}  // namespace
