// Tests of the item table, the typed accessors, the parsers, the tool paths and the
// server message.
#include <strings.h>

#include <functional>
#include <type_traits>

#include "BuildSettings.h"
#include "lang/Boolean.h"
#include "lang/Integer.h"
#include "support/ConfigFixture.h"

namespace {

// Checks the item table with its typed accessors, the parsers, the choice of tool paths and the
// server message. An item holds separate default, file, editor and active values: setFileText and
// setEditorText each fill one of them, the copy functions move text between file and editor, and
// activateAll puts the file values into force for the getActive accessors. A test that changes a
// file value by hand therefore has to activate it before it asks for the active one. Refused calls
// are compared by the text of their exception, through thrownMessage.
class ConfigItemsTest : public ConfigFixture {};

TEST_F(ConfigItemsTest, NamesMatchInAnyLetterCaseAndTheTableStaysSorted) {
  auto config = load("");
  for (const char* name : {"portNo", "PORTNO", "portno", "PortNo"}) {
    EXPECT_EQ(config->getActiveInt(ConfigKey::named(name)), 12411) << name;
    // The bounds are the first and last index to search, both included, hence itemCount() - 1. A
    // name that is not found gives -1.
    int32_t index = config->table().findItem(name, 0, config->table().itemCount() - 1);
    ASSERT_GE(index, 0) << name;
    EXPECT_STREQ(config->table().item(index)->name.toCString(), "portNo");
  }
  EXPECT_EQ(config->table().findItem("noSuchItem", 0, config->table().itemCount() - 1), -1);
  EXPECT_EQ(thrownMessage([&] { config->table().getItemIndex("noSuchItem"); }), "noSuchItem does not exist");

  // The table already has logLevel, and names that differ only in letter case count as duplicates.
  EXPECT_EQ(thrownMessage([&] { config->table().addInteger("LogLevel", 3); }), "LogLevel already exists");
  int32_t before = config->table().itemCount();
  int32_t index = config->table().addInteger("aaaFirst", 1);
  // A new item goes to its sorted place and moves the later ones up, so an index obtained before
  // an add may name another item afterwards.
  EXPECT_EQ(index, 0);
  config->table().addBoolean("MMiddle", true);
  config->table().addString("zzzLast", "z");
  EXPECT_EQ(config->table().itemCount(), before + 3);
  for (int32_t i = 1; i < config->table().itemCount(); ++i) {
    // Strictly less, so two names that are equal apart from letter case would fail as well.
    EXPECT_LT(strcasecmp(config->table().item(i - 1)->name.toCString(), config->table().item(i)->name.toCString()), 0)
        << "at " << i;
  }
  EXPECT_EQ(config->getActiveInt(ConfigKey::named("AAAFIRST")), 1);
  EXPECT_TRUE(config->getActiveBoolean(ConfigKey::named("mmiddle")));
  EXPECT_STREQ(config->getActiveValue(ConfigKey::named("ZZZlast")).toCString(), "z");
}

// A text is no key: a mistyped name in the code does not compile, and a name known
// only at run time is made a key on purpose.
static_assert(!std::is_convertible_v<const char*, ConfigKey>);
// The assertion above rules out silent conversion; this one also rules out writing
// ConfigKey("portNo").
static_assert(!std::is_constructible_v<ConfigKey, const char*>);

TEST_F(ConfigItemsTest, EveryKeyConstantNamesAnItemOfItsTypeWithItsDefault) {
  auto config = load("");
  int32_t keys = 0;
  // Looks the item up by its key, then compares the spelling of its name, the class of its value
  // and the default in the form of a configuration line.
  auto check = [&](ConfigKey key, const char* type, const std::string& value) {
    SCOPED_TRACE(key.name());
    keys++;
    const ConfigItem& item = config->getItem(key);
    EXPECT_STREQ(item.name.toCString(), key.name());
    EXPECT_TRUE(item.defaultValue().instanceOf(type));
    EXPECT_EQ(ConfigItem::lineText(item.defaultValue()), value);
  };
  // The value expressions of ConfigKeys.def are expanded inside this function, so its local names,
  // such as bin and configDir, are visible to them.
  const std::string bin = config->homeDir + "/bin/";
  const std::string& configDir = config->file().dir();
  auto text = [](auto value) {
    // bool has to be tested first: it is an integral type too, and true would otherwise become "1"
    // and not "on".
    if constexpr (std::is_same_v<decltype(value), bool>) {
      return std::string(value ? "on" : "off");
    } else if constexpr (std::is_integral_v<decltype(value)>) {
      return std::to_string(value);
    } else {
      return std::string(value);
    }
  };
// Turns each entry of the key table into one call of check; #type passes the type's name as text,
// which instanceOf expects.
#define TRV_CONFIG_KEY(identifier, name, type, value) check(ConfigKey::identifier, #type, text(value));
#include "config/ConfigKeys.def"
#undef TRV_CONFIG_KEY
  // The checks lead from a key to its item only. Equal counts cover the other direction, an item
  // that no key names.
  EXPECT_EQ(keys, config->table().itemCount()) << "a fresh configuration has the key table's items and no more";
}

TEST_F(ConfigItemsTest, AccessorsRejectUnknownNamesAndOtherTypes) {
  auto config = load("");
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* error;
  };
  // Each call is wrapped in a lambda so that it throws inside thrownMessage and not while this
  // table is being built.
  const Case cases[] = {
      {"int of string", [&] { config->getActiveInt(ConfigKey::spoolDir); }, "invalid item in getActiveInt"},
      {"int of unknown", [&] { config->getActiveInt(ConfigKey::named("nonsense")); }, "nonsense does not exist"},
      {"bool of int", [&] { config->getActiveBoolean(ConfigKey::portNo); }, "invalid item in getActiveBoolean"},
      {"value of bool", [&] { config->getActiveValue(ConfigKey::simulation); }, "invalid item in getActiveValue"},
      {"default of int", [&] { config->getDefaultValue(ConfigKey::portNo); }, "invalid item in getDefaultValue"},
      {"editor bool of string", [&] { config->getEditorBoolean(ConfigKey::logDir); },
       "invalid item in getEditorBoolean"},
      {"value of unknown", [&] { config->getActiveValue(ConfigKey::named("x.y")); }, "x.y does not exist"},
  };
  for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.call), c.error) << c.what;
}

TEST_F(ConfigItemsTest, FreshConfigurationHasTheBuiltInDefaults) {
  auto config = load("");
  EXPECT_EQ(config->getActiveInt(ConfigKey::maxOpenSessions), 3);
  EXPECT_EQ(config->getActiveInt(ConfigKey::maxMBytesInSpoolDir), 4000);
  EXPECT_EQ(config->getActiveInt(ConfigKey::gracetime), 9);
  EXPECT_FALSE(config->getActiveBoolean(ConfigKey::simulation));
  EXPECT_TRUE(config->getActiveBoolean(ConfigKey::writeProtection));
  EXPECT_STREQ(config->getActiveValue(ConfigKey::cdrdaoArgs).toCString(),
               "--source-driver generic-mmc-raw --driver generic-mmc");
  // The marks between "@" signs stay in the value; loading does not fill in server or port.
  EXPECT_STREQ(config->getActiveValue(ConfigKey::logoURL).toCString(), "http://@SERVER@:@PORT@/penguin.png");
  EXPECT_STREQ(config->getActiveValue(ConfigKey::cdrecordInternalPath).toCString(), TRV_HOME_DIR "/bin/cdrecord");
  // exportDir is fixed by the build's configuration directory, although this test's file lies
  // elsewhere; httpDir below behaves differently.
  EXPECT_STREQ(config->getActiveValue(ConfigKey::exportDir).toCString(), TRV_CONFIG_DIR "/export");
  // httpDir follows the directory of the configuration file, wherever that is.
  EXPECT_EQ(config->getActiveValue(ConfigKey::httpDir).str(), dir + "/http");
  EXPECT_EQ(config->file().dir(), dir + "/");
  EXPECT_EQ(config->file().accountsFile(), dir + "/accounts");
  EXPECT_EQ(config->maxMBytesPerSession, 800);
  EXPECT_EQ(config->reservedMBytes, 10);
  EXPECT_EQ(config->maxCopies, 10);
  EXPECT_EQ(config->organization, "unknown");
  EXPECT_EQ(config->homeDir, TRV_HOME_DIR);
}

TEST_F(ConfigItemsTest, EnvironmentVariableNamesTheConfigurationFile) {
  const char* saved = std::getenv("TRVserverConfig");
  // The text is copied because the pointer from getenv may no longer be valid once setenv or
  // unsetenv has changed the variable.
  std::string keep = saved != nullptr ? saved : "";
  ::setenv("TRVserverConfig", "/somewhere/else/trv.conf", 1);
  EXPECT_EQ(Config::defaultConfigFile(), "/somewhere/else/trv.conf");
  ::unsetenv("TRVserverConfig");
  EXPECT_EQ(Config::defaultConfigFile(), TRV_CONFIG_DIR "/config");
  // The environment belongs to the whole process, so later tests must find it as it was; a
  // variable that was not set before stays unset.
  if (saved != nullptr) ::setenv("TRVserverConfig", keep.c_str(), 1);
}

TEST(ConfigParsers, ParseInteger) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Leading blanks are skipped, but a tab, a plus sign or anything after the digits is refused. No
  // digits at all count as 0. Both ends of the 32-bit range are valid, and INT32_MIN has no
  // positive counterpart of that width, so its digits cannot be gathered as a positive int32_t and
  // negated at the end. The value of a refused case is not used.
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
      EXPECT_EQ(ConfigTable::parseInteger(c.text), c.value) << "<" << c.text << ">";
    } else {
      EXPECT_EQ(thrownMessage([&] { ConfigTable::parseInteger(c.text); }),
                std::string("invalid integer <") + c.text + ">");
    }
  }
}

TEST(ConfigParsers, ParseBoolean) {
  // Unlike parseInteger, this accepts blanks and tabs around the word, in any letter case.
  EXPECT_TRUE(ConfigTable::parseBoolean(" On "));
  EXPECT_TRUE(ConfigTable::parseBoolean("TRUE"));
  EXPECT_FALSE(ConfigTable::parseBoolean("\toff"));
  EXPECT_FALSE(ConfigTable::parseBoolean("0"));
  // Other common words for true or false are not understood; "yes" is an error, not false.
  EXPECT_EQ(thrownMessage([] { ConfigTable::parseBoolean("yes"); }), "invalid boolean");
}

TEST_F(ConfigItemsTest, FailedParseLeavesTheValueAlone) {
  auto config = load("");
  ConfigItem& item = config->getItem(ConfigKey::portNo);
  ConfigTable::setFileText(item, "4711");
  EXPECT_EQ(thrownMessage([&] { ConfigTable::setFileText(item, "47x"); }), "invalid integer <47x>");
  // The text is parsed in full before anything is stored, so the refused "47x" leaves 4711 and not
  // 47. The cast is valid because portNo is an integer item.
  EXPECT_EQ(static_cast<const Integer&>(item.fileValue()).value(), 4711);
  ConfigItem& flag = config->getItem(ConfigKey::verify);
  EXPECT_EQ(thrownMessage([&] { ConfigTable::setEditorText(flag, "maybe"); }), "invalid boolean");
  // The refused "maybe" leaves the editor value that the item had after the load.
  EXPECT_TRUE(static_cast<const Boolean&>(flag.editorValue()).value());
  ConfigTable::setEditorText(flag, "off");
  EXPECT_FALSE(config->getEditorBoolean(ConfigKey::verify));
}

TEST_F(ConfigItemsTest, ToolPathsInAndOutOfSimulation) {
  struct Case {
    bool simulation;
    const char* tool;
    const char* key;
  };
  // In simulation cdrecord, cdrdao, growisofs and verify change to their SimulationPath keys,
  // while mkisofs and mpg123 keep the same key in both modes. Outside simulation some tools use an
  // InternalPath key and others a plain Path key.
  const Case cases[] = {
      {false, "mkisofs", "mkisofsInternalPath"},  {true, "mkisofs", "mkisofsInternalPath"},
      {false, "cdrecord", "cdrecordInternalPath"}, {true, "cdrecord", "cdrecordSimulationPath"},
      {false, "cdrdao", "cdrdaoInternalPath"},     {true, "cdrdao", "cdrdaoSimulationPath"},
      {false, "growisofs", "growisofsPath"},       {true, "growisofs", "growisofsSimulationPath"},
      {false, "mpg123", "mpg123Path"},             {true, "mpg123", "mpg123Path"},
      {false, "verify", "verifyPath"},             {true, "verify", "verifySimulationPath"},
  };
  auto plain = load("");
  // Reads the file that load("") has just written, so the two objects differ only in what is set
  // on them here.
  auto simulated = std::make_unique<Config>(configFile);
  ConfigTable::setFileText(simulated->getItem(ConfigKey::simulation), "on");
  // Every path item holds its own name, so the text tells which key was chosen.
  for (Config* config : {plain.get(), simulated.get()}) {
    for (ConfigItem* item : config->items()) {
      if (item->name.endsWith("Path")) ConfigTable::setFileText(*item, item->name.toCString());
    }
    // Until this call the new paths and the simulation switch are only file values, which
    // getToolPath would not see.
    config->activateAll();
  }
  for (const Case& c : cases) {
    Config& config = c.simulation ? *simulated : *plain;
    EXPECT_STREQ(config.getToolPath(c.tool), c.key) << c.tool << (c.simulation ? " in simulation" : "");
  }
  // A tool without a special rule is looked up as its name plus "Path", which is why the error
  // speaks of "nothingPath".
  EXPECT_EQ(thrownMessage([&] { plain->getToolPath("nothing"); }), "nothingPath does not exist");
}

TEST_F(ConfigItemsTest, MessageIsReplacedOnlyByAHigherLevel) {
  auto config = load("");
  config->message().set(95, String::tmp.append("Reload config pending"), "Close all connections to TRVserver!");
  // Level 80 comes after 95, so the whole call is dropped, its help page included.
  config->message().set(80, String::tmp.append("The copy of cdrecord is not up to date"),
                        "/config/error/cdrecord.html");
  std::string text;
  std::string help;
  EXPECT_EQ(config->message().get(&text, &help), 95);
  EXPECT_EQ(text, "Reload config pending");
  EXPECT_EQ(help, "Close all connections to TRVserver!");
  // An equal level does not replace either, so the first of several messages of one level stays.
  config->message().set(95, String::tmp.append("same level"), "");
  EXPECT_EQ(message(*config), "Reload config pending");
  config->message().set(100, String::tmp.append("broken"), "/config/tools.html");
  EXPECT_EQ(config->message().get(&text, &help), 100);
  EXPECT_EQ(text, "broken");
  EXPECT_EQ(help, "/config/tools.html");
}

TEST_F(ConfigItemsTest, EditorCopiesSkipThePassword) {
  auto config = load("");
  ConfigItem& password = config->getItem(ConfigKey::password);
  ConfigTable::setEditorText(password, "secret");
  // For the password this call copies nothing and reports nothing; the same call on mkisofsArgs
  // below does copy.
  ConfigTable::copyEditorToFile(password);
  EXPECT_STREQ(static_cast<const String&>(password.fileValue()).toCString(), "");
  ConfigItem& args = config->getItem(ConfigKey::mkisofsArgs);
  ConfigTable::setEditorText(args, "-J");
  ConfigTable::copyEditorToFile(args);
  EXPECT_STREQ(static_cast<const String&>(args.fileValue()).toCString(), "-J");
  ConfigTable::setFileText(args, "-R");
  // The opposite direction: the editor still holds "-J" from above and must take over "-R".
  ConfigTable::copyFileToEditor(args);
  EXPECT_STREQ(static_cast<const String&>(args.editorValue()).toCString(), "-R");
}

TEST_F(ConfigItemsTest, ActiveTextStaysReadableAfterAReloadChangesIt) {
  auto config = load("spoolDir = /first\n");
  // A reference, not a copy: the test depends on the old String object itself living on after the
  // reload.
  const String& before = config->getActiveValue(ConfigKey::spoolDir);
  write("config", "spoolDir = /second\n");
  // read() also activates what it reads, so no activateAll is needed here. It has to put another
  // String in place of the active one; changing the old object would alter the text under its
  // reader.
  config->file().read();
  EXPECT_STREQ(config->getActiveValue(ConfigKey::spoolDir).toCString(), "/second");
  // A web thread may still hold the old text; it must be intact, not freed.
  EXPECT_STREQ(before.toCString(), "/first");
}

}  // namespace
