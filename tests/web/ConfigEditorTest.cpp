// The configuration editor: posted forms, the password, the merge of the
// configuration file, the drive speed menus.
#include "web/ConfigEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/Config.h"
#include "config/ConfigItem.h"
#include "lang/Integer.h"
#include "support/FileContents.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

// Each test gets its own temporary directory holding the configuration file, its companion
// config-root and the password file. load() writes the configuration text and builds a Config on
// it; ConfigEditor::post then works on that Config, and file() and password() read the disc again
// to show what a post really changed. The Form passed to post collects the typed values, the
// errors and the message, and stays readable after post has thrown, which is how the refusals are
// checked.
class ConfigEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"log", "spool"}) std::filesystem::create_directories(dir_.path() + "/" + d);
    std::ofstream(dir_.path() + "/config-root") << "user = root\ngroup = root\n";
    // The file ends in a line break, yet the tests post right-password without one and expect it
    // to be accepted, so the line end is no part of the password.
    std::ofstream(dir_.path() + "/password") << "right-password\n";
  }

  // A configuration over `text`, plus the lines that put its directories in the
  // temporary directory.
  std::unique_ptr<Config> load(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disc before
    // Config reads it. A second load() in one test overwrites the same file.
    std::ofstream(path()) << text;
    auto config = std::make_unique<Config>(path());
    return config;
  }
  std::string path() const { return dir_.path() + "/config"; }
  // Reads the file anew on each call, so a copy taken before a post can be compared byte for byte
  // with the state after it.
  std::string file() const { return fileContents(path()); }
  std::string password() const { return fileContents(dir_.path() + "/password"); }

  TempDir dir_;
};

// The text is already decoded, so assignments are separated by line breaks and not by "&". The
// name ends at the first "=", which makes "a=1=2" the value "1=2". Repeated names are all kept in
// their order; deciding which one counts is left to post.
TEST(ConfigEditorFieldsTest, AssignmentsOfADecodedForm) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Fields>> cases = {
      {"a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"\n\n  a = x y \n", {{"a", " x y "}}},  // blanks after "=" belong to the value
      {"=x\nb=2", {{"b", "2"}}},               // an empty name is skipped to its line end
      {"a b=2", {{"b", "2"}}},                 // a name without "=" is dropped
      {"a=\nb", {{"a", ""}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"a=1\na=2", {{"a", "1"}, {"a", "2"}}},
      {"", {}},
  };
  for (const auto& [text, fields] : cases) EXPECT_EQ(ConfigEditor::parseFields(text), fields) << text;
}

// A refused password must leave the file, the editor value, the file value and the pending message
// as they were, while the form still holds the typed 5 so that the page can show it again.
TEST_F(ConfigEditorTest, WrongPasswordChangesNothingAndKeepsThePostedValuesToItsForm) {
  auto config = load("logLevel = 2\n");
  const std::string before = file();
  // The last two are one character too short and one blank too long: a comparison of prefixes or
  // of trimmed text would let them through.
  for (const char* typed : {"wrong", "", "right-passwor", "right-password "}) {
    ConfigEditor::Form form;
    std::string text = std::string("logLevel=5\npassword=") + typed;
    EXPECT_EQ(thrownMessage([&] { ConfigEditor::post(*config, text, form); }), "Invalid password") << typed;
    EXPECT_EQ(form.message, "<font color=\"#FF0000\"><i18n>Invalid password</i18n></font>");
    // ASSERT ends the test here on a null pointer, before the next line dereferences it.
    ASSERT_NE(form.posted(config->getItem(ConfigKey::logLevel)), nullptr);
    EXPECT_EQ(*form.posted(config->getItem(ConfigKey::logLevel)), "5");
  }
  EXPECT_EQ(file(), before);
  EXPECT_EQ(ConfigItem::lineText(config->getItem(ConfigKey::logLevel).editorValue()), "2");
  EXPECT_EQ(ConfigItem::lineText(config->getItem(ConfigKey::logLevel).fileValue()), "2");
  EXPECT_EQ(config->message().level(), 0);
}

// The password posted with each value is the right one, so the exception can only come from the
// value. Two texts are checked: the plain one thrown, and the translatable reason that the form
// keeps under the field's name.
TEST_F(ConfigEditorTest, BadValuesAreRefusedBeforeThePassword) {
  auto config = load("");
  struct Case {
    // A whole name=value line; the loop cuts the name off before the first "=" to look up its
    // error in the form.
    std::string field;
    std::string error;
    std::string reason;
  };
  // The control character is a carriage return because a line feed would end the assignment and
  // never reach the value.
  const std::vector<Case> cases = {
      {"verify=maybe", "invalid boolean", "<i18n>Only on or off.</i18n>"},
      {"logLevel=5x", "invalid integer <5x>", "<i18n>Digits only, without blanks or separators.</i18n>"},
      {"logLevel=1,000", "invalid integer <1,000>", "<i18n>Digits only, without blanks or separators.</i18n>"},
      {"logLevel=12 ", "invalid integer <12 >", "<i18n>Digits only, without blanks or separators.</i18n>"},
      {"logLevel=", "invalid integer <>", "<i18n>A number is needed here.</i18n>"},
      {"logLevel=  ", "invalid integer <  >", "<i18n>A number is needed here.</i18n>"},
      {"logLevel=99999999999", "invalid integer <99999999999>", "<i18n>Too large a number.</i18n>"},
      {"mkisofsArgs=-V\rname", "invalid character in mkisofsArgs",
       "<i18n>No control characters such as tabs or line breaks.</i18n>"},
      {"mkisofsArgs=" + std::string(1100, 'a'), "mkisofsArgs too long",
       "<i18n>Too long for a line of the configuration file.</i18n>"},
  };
  for (const Case& c : cases) {
    ConfigEditor::Form form;
    EXPECT_EQ(thrownMessage([&] { ConfigEditor::post(*config, c.field + "\npassword=right-password", form); }), c.error);
    std::string name = c.field.substr(0, c.field.find('='));
    ASSERT_NE(form.error(name), nullptr) << c.field;
    EXPECT_EQ(*form.error(name), c.reason);
  }
}

// Two of the four fields are bad. The exception reports the one posted first, the empty
// maxOpenConnections, hence "invalid integer <>" and not "<1,000>". The message names both, in
// alphabetical order and not in the posted one.
TEST_F(ConfigEditorTest, OneBadFieldSavesNothingAndKeepsEveryTypedValue) {
  auto config = load("maxOpenConnections = 10\n");
  const std::string before = file();
  ConfigEditor::Form form;
  EXPECT_EQ(thrownMessage([&] {
              ConfigEditor::post(*config,
                                 "logLevel=4\nmaxOpenConnections=\nhistoryLength=1,000\nverify=on\n"
                                 "password=right-password",
                                 form);
            }),
            "invalid integer <>");
  EXPECT_EQ(file(), before);
  EXPECT_EQ(config->message().level(), 0);
  EXPECT_EQ(ConfigItem::lineText(config->getItem(ConfigKey::maxOpenConnections).fileValue()), "10");
  const std::map<std::string, std::string> typed = {
      {"logLevel", "4"}, {"maxOpenConnections", ""}, {"historyLength", "1,000"}, {"verify", "on"}};
  // The maps must be equal, so this also shows that the password is not kept among the typed
  // values.
  EXPECT_EQ(form.values, typed);
  EXPECT_EQ(form.errors.size(), 2u);
  EXPECT_NE(form.message.find("Nothing was saved."), std::string::npos) << form.message;
  EXPECT_NE(form.message.find("historyLength, maxOpenConnections"), std::string::npos) << form.message;
  // A later assignment that will do takes the refusal back.
  ConfigEditor::Form mended;
  // The error of "maybe" must be cleared by the later "on" for the same name; if it stayed, this
  // post would throw.
  ConfigEditor::post(*config, "verify=maybe\nverify=on\npassword=right-password", mended);
  EXPECT_TRUE(mended.errors.empty());
}

TEST_F(ConfigEditorTest, AFailedSaveKeepsTheOldFileValues) {
  auto config = load("logLevel = 2\n");
  // A directory in the file's place can be opened but not read.
  std::filesystem::remove(path());
  // The Config was loaded before the swap, so its values are still in memory and only the save can
  // fail.
  std::filesystem::create_directory(path());
  ConfigEditor::Form form;
  EXPECT_EQ(thrownMessage([&] { ConfigEditor::post(*config, "logLevel=5\npassword=right-password", form); }),
            "Cannot open " + path());
  // The posted 5 must not stay behind as the file value: the merge writes file values, so a later
  // save of another field would carry it into the file.
  EXPECT_EQ(ConfigItem::lineText(config->getItem(ConfigKey::logLevel).fileValue()), "2");
  EXPECT_NE(form.message.find("Nothing was saved: the configuration file cannot be read."),
            std::string::npos)
      << form.message;
  EXPECT_EQ(config->message().level(), 0);
  std::filesystem::remove(path());
}

// A full save, traced: logLevel is replaced in its place, verify ends as "on" because the last
// assignment counts and so its line is left alone, showUsers has no line and is appended, and
// unknownName is ignored without an error.
TEST_F(ConfigEditorTest, RightPasswordSavesTheFormAndAsksForTheReload) {
  auto config = load("# comment\nlogLevel = 2\n  VERIFY=on\n");
  // An editor value a failed load left behind is not saved with another field.
  ConfigTable::setEditorText(config->getItem(ConfigKey::historyLength), "99");
  ConfigEditor::Form form;
  ConfigEditor::post(*config, "logLevel=5\nverify=off\nverify=on\nshowUsers=off\nunknownName=1\npassword=right-password",
                     form);
  // A line that already says what was posted stays as the administrator wrote it.
  EXPECT_EQ(file(), "# comment\nlogLevel=5\n  VERIFY=on\nshowUsers=off\n");
  EXPECT_EQ(ConfigItem::lineText(config->getItem(ConfigKey::logLevel).fileValue()), "5");
  // The active value changes only with the reload; the editor's is the file's again.
  EXPECT_EQ(config->getActiveInt(ConfigKey::logLevel), 2);
  EXPECT_EQ(ConfigItem::lineText(config->getItem(ConfigKey::logLevel).editorValue()), "5");
  std::string message;
  // A successful save leaves a pending message at level 95, where the refused posts above leave
  // level 0.
  EXPECT_EQ(config->message().get(&message, nullptr), 95);
  EXPECT_EQ(message, "Reload config pending");
  // The password is never an item value, so no page can show it.
  EXPECT_EQ(ConfigItem::lineText(config->getItem(ConfigKey::password).editorValue()), "");
}

// The cases share one Config and one password file and each posts right-password, so the accepted
// change has to come last; any case after it would fail with "Invalid password".
TEST_F(ConfigEditorTest, PasswordChange) {
  auto config = load("");
  struct Case {
    std::string fields;
    std::string error;  // empty: accepted
    // The editor writes the new password without a line break, while the one from SetUp has one,
    // so the exact text also tells an untouched file from a rewritten one.
    std::string passwordAfter;
  };
  // The password with the tab is ten characters long; it is refused for the control character,
  // although the error is the same as for a short one.
  const std::vector<Case> cases = {
      {"newPassword=new-password\nnewPassword2=other-password", "Do not match", "right-password\n"},
      {"newPassword=\nnewPassword2=", "Password too short", "right-password\n"},
      {"newPassword=short\nnewPassword2=short", "Password too short", "right-password\n"},
      {"newPassword=tab\there!!\nnewPassword2=tab\there!!", "Password too short", "right-password\n"},
      {"newPassword=new-password\nnewPassword2=new-password\nlogLevel=3", "", "new-password"},
  };
  for (const Case& c : cases) {
    ConfigEditor::Form form;
    std::string error = thrownMessage([&] { ConfigEditor::post(*config, c.fields + "\npassword=right-password", form); });
    EXPECT_EQ(error, c.error) << c.fields;
    EXPECT_EQ(password(), c.passwordAfter) << c.fields;
    EXPECT_EQ(form.message.empty(), c.error.empty()) << form.message;
  }
  // The same form saved its other fields; the old password is refused now.
  EXPECT_NE(file().find("logLevel=3\n"), std::string::npos);
  ConfigEditor::Form form;
  EXPECT_EQ(thrownMessage([&] { ConfigEditor::post(*config, "password=right-password", form); }), "Invalid password");
}

// samePassword finds two empty strings equal, so post itself has to refuse when the password file
// yields nothing. Otherwise an empty field would open the editor.
TEST_F(ConfigEditorTest, AnEmptyOrMissingPasswordFileOpensNothing) {
  auto config = load("");
  std::ofstream(dir_.path() + "/password", std::ios::trunc);
  ConfigEditor::Form form;
  EXPECT_EQ(thrownMessage([&] { ConfigEditor::post(*config, "password=", form); }), "Invalid password");
  std::filesystem::remove(dir_.path() + "/password");
  EXPECT_EQ(thrownMessage([&] { ConfigEditor::post(*config, "password=", form); }), "Invalid password");
}

TEST(ConfigEditorPasswordTest, ComparisonAndRules) {
  EXPECT_TRUE(ConfigEditor::samePassword("abc", "abc"));
  EXPECT_TRUE(ConfigEditor::samePassword("", ""));
  EXPECT_FALSE(ConfigEditor::samePassword("abc", "abd"));
  // The explicit length 4 makes the NUL part of the view; built from the literal alone it would
  // stop at "abc" and be equal.
  EXPECT_FALSE(ConfigEditor::samePassword("abc", std::string_view("abc\0", 4)));
  EXPECT_FALSE(ConfigEditor::samePassword("abc", "ab"));
  EXPECT_TRUE(ConfigEditor::acceptablePassword("12345678"));
  EXPECT_TRUE(ConfigEditor::acceptablePassword("with blanks ok"));
  EXPECT_FALSE(ConfigEditor::acceptablePassword("1234567"));
  // Eight characters, which is long enough, but the last is the control character DEL.
  EXPECT_FALSE(ConfigEditor::acceptablePassword("1234567\x7f"));
}

// Sets the file value of `name` from `text` (as a posted and saved value would be).
void setFile(Config& config, const char* name, const char* text) {
  // Only the item in memory changes. The disc is untouched until writeConfigFile runs, and the
  // editor value is separate, which is why the speed menu test copies it over.
  ConfigTable::setFileText(config.getItem(ConfigKey::named(name)), text);
}

// A key is found whatever its indentation and case, and ends at a blank or "=", so "cdrdao on" is
// cdrdao's line but cdrdaoPath is not. A commented sample gives its place to the real line:
// "#verify=on" becomes "verify=off". The last line gets the line break it lacked.
TEST_F(ConfigEditorTest, MergeFindsLinesByTheReadersKeyRule) {
  auto config = load("logLevel = 1\n");
  setFile(*config, "logLevel", "4");
  setFile(*config, "cdrdao", "off");
  setFile(*config, "verify", "off");
  setFile(*config, "spoolDir", "/var/spool/other");
  const std::string text =
      "# Configuration\n"
      "cdrdaoPath = /usr/bin/cdrdao\n"  // not "cdrdao"'s line
      "   LOGLEVEL\t= 1\n"              // indented, other case, tab
      "#verify=on\n"                    // the commented sample
      "cdrdao on\n"
      "spoolDir=/old\n"
      "  showUsers = On\n"  // already the value: stays as written
      "# the end";
  EXPECT_EQ(ConfigEditor::mergeConfigText(*config, text),
            "# Configuration\n"
            "cdrdaoPath = /usr/bin/cdrdao\n"
            "logLevel=4\n"
            "verify=off\n"
            "cdrdao=off\n"
            "spoolDir=/var/spool/other\n"
            "  showUsers = On\n"
            "# the end\n");
  // An item the root companion sets stays there: a copy here would be "already set".
  std::ofstream(dir_.path() + "/config-root") << "user = root\ngroup = root\nlogDir = " << dir_.path() << "/log\n";
  // This load rewrites the configuration file, but the first Config keeps its values in memory and
  // is used again below.
  auto rooted = load("logLevel = 1\n");
  setFile(*rooted, "logDir", "/elsewhere");
  EXPECT_EQ(ConfigEditor::mergeConfigText(*rooted, "logLevel = 1\n"), "logLevel = 1\n");
  // Values equal to the default add nothing; others are appended.
  setFile(*config, "verify", "on");
  // historyLength differs from its default and has no line, so it is appended; verify is back at
  // its default and adds none.
  setFile(*config, "historyLength", "12");
  EXPECT_EQ(ConfigEditor::mergeConfigText(*config, "logLevel=4\ncdrdao=off\nspoolDir=/var/spool/other\n"),
            "logLevel=4\ncdrdao=off\nspoolDir=/var/spool/other\nhistoryLength=12\n");
}

TEST_F(ConfigEditorTest, DriveSpeedLinesMoveToTheEnd) {
  auto config = load("logLevel = 1\n");
  for (const char* medium : {".CD", ".CD-R", ".CD-RW", ".DVD-R"}) {
    std::string name = std::string("device.PX-1") + medium;
    // The 8 is the default the merge compares with: a DVD-R speed of 4 differs from it and is
    // therefore appended although the file has no line for it.
    config->table().addInteger(name.c_str(), 8);
  }
  setFile(*config, "device.PX-1.CD", "0");     // reading speed 0 is kept
  setFile(*config, "device.PX-1.CD-R", "16");  // moved to the end
  setFile(*config, "device.PX-1.CD-RW", "0");  // writing speed 0 ("-") is kept too
  setFile(*config, "device.PX-1.DVD-R", "4");  // not in the file, not the default: appended
  // The drive lines leave their places and follow logLevel, CD before CD-R although the file has
  // them the other way round. The lower-case cd-rw line is recognised and written back with the
  // item's own spelling.
  EXPECT_EQ(ConfigEditor::mergeConfigText(*config,
                                          "device.PX-1.CD-R=8\n"
                                          "device.PX-1.CD=8\n"
                                          "device.px-1.cd-rw = 4\n"
                                          "logLevel=1\n"),
            "logLevel=1\n"
            "device.PX-1.CD=0\n"
            "device.PX-1.CD-R=16\n"
            "device.PX-1.CD-RW=0\n"
            "device.PX-1.DVD-R=4\n");
}

TEST_F(ConfigEditorTest, WriteConfigFileReplacesTheWholeFileAndReportsFailures) {
  auto config = load("logLevel = 1\n");
  setFile(*config, "logLevel", "3");
  // A new file commonly gets mode 0644, so a rewrite that did not carry the old mode over would
  // show here.
  std::filesystem::permissions(path(), std::filesystem::perms(0640));
  ConfigEditor::writeConfigFile(*config);
  EXPECT_EQ(file(), "logLevel=3\n");
  EXPECT_EQ(std::filesystem::status(path()).permissions(), std::filesystem::perms(0640));
  std::filesystem::remove(path());
  // A missing file is reported and not made anew from the values in memory.
  EXPECT_EQ(thrownMessage([&] { ConfigEditor::writeConfigFile(*config); }), "Cannot open " + path());
}

TEST_F(ConfigEditorTest, SpeedMenusOfferTheSpeedsOfTheirMedium) {
  auto config = load("logLevel = 1\n");
  WriterEntry entry;
  entry.deviceKey = "device.X-1";
  entry.description = "X <1>";
  for (const char* medium : {"CD", "CD-R", "CD-RW", "DVD", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"}) {
    std::string name = entry.deviceKey + "." + medium;
    config->table().addInteger(name.c_str(), 8);
  }
  // Lists the option values of a menu drawn without a form. It holds the entry and the Config by
  // reference, so later changes to either show up in the next call.
  auto offered = [&](const char* medium) {
    std::string menu = ConfigEditor::speedSelect(*config, entry, medium, nullptr);
    std::string speeds;
    for (size_t at = 0; (at = menu.find(" value=\"", at)) != std::string::npos; at++) {
      // The searched text is eight characters long, so the value starts right behind its opening
      // quote.
      size_t start = at + 8;
      speeds += menu.substr(start, menu.find('"', start) - start) + " ";
    }
    return speeds;
  };
  const std::string cd = "0 1 2 4 6 8 10 12 14 16 20 24 28 32 36 40 44 48 52 56 60 64 ";
  EXPECT_EQ(offered("CD"), cd);
  EXPECT_EQ(offered("CD-R"), cd);
  EXPECT_EQ(offered("DVD"), "0 1 2 4 6 8 10 12 14 16 20 24 28 32 ");
  EXPECT_EQ(offered("DVD-R"), "0 1 2 4 6 8 ");
  EXPECT_EQ(offered("DVD+RW"), "0 1 2 4 6 8 ");
  std::string menu = ConfigEditor::speedSelect(*config, entry, "CD-R", nullptr);
  // Searching backwards from position 0 can match only at the very start, so this checks how the
  // menu begins.
  EXPECT_EQ(menu.rfind("<select name=\"device.X-1.CD-R\" size=\"1\"><option value=\"0\">-</option><option value=\"1\">1x</option>", 0), 0u) << menu;
  EXPECT_NE(menu.find("<option selected value=\"8\">8x</option>"), std::string::npos);
  EXPECT_TRUE(menu.ends_with("</select>\n"));
  // A posted value is shown in its place.
  ConfigEditor::Form form;
  form.values["device.X-1.CD-R"] = "24";
  EXPECT_NE(ConfigEditor::speedSelect(*config, entry, "CD-R", &form).find("<option selected value=\"24\">"),
            std::string::npos);
  // A drive's own speed that the list lacks is offered among them, selected, so that
  // saving the form does not post "-" for it.
  setFile(*config, "device.X-1.DVD-R", "16");
  setFile(*config, "device.X-1.DVD", "48");
  ConfigTable::copyFileToEditor(config->getItem(ConfigKey::named("device.X-1.DVD-R")));
  ConfigTable::copyFileToEditor(config->getItem(ConfigKey::named("device.X-1.DVD")));
  // The drive's 16 lies beyond the usual end of 8 for this medium and so comes last; the posted 7
  // further down is put between 6 and 8.
  EXPECT_EQ(offered("DVD-R"), "0 1 2 4 6 8 16 ");
  EXPECT_EQ(offered("DVD"), "0 1 2 4 6 8 10 12 14 16 20 24 28 32 48 ");
  EXPECT_NE(ConfigEditor::speedSelect(*config, entry, "DVD-R", nullptr).find("<option selected value=\"16\">16x"),
            std::string::npos);
  form.values["device.X-1.CD-R"] = "7";
  // The posted 7 belongs to that form alone; a menu drawn without the form keeps the plain list.
  EXPECT_EQ(offered("CD-R"), cd);
  std::string seven = ConfigEditor::speedSelect(*config, entry, "CD-R", &form);
  EXPECT_NE(seven.find("<option value=\"6\">6x</option><option selected value=\"7\">7x</option><option value=\"8\">"),
            std::string::npos)
      << seven;
  entry.deviceKey = "device.none";
  EXPECT_EQ(thrownMessage([&] { ConfigEditor::speedSelect(*config, entry, "CD", nullptr); }),
            "device.none.CD does not exist");
  entry.deviceKey = "device.X-1";
  // The item exists this time but holds text, which gives a different error from a missing item.
  config->table().addString("device.X-1.text", "x");
  EXPECT_EQ(thrownMessage([&] { ConfigEditor::speedSelect(*config, entry, "text", nullptr); }), "Integer expected");

  // The table has one row per writer of the last load, descriptions as text.
  config->writers()[0] = entry;
  // The entry and the count are both set before publish() is called, and the table is asked for
  // only after that.
  config->writers().count = 1;
  config->writers().publish();
  std::string rows = ConfigEditor::speedTable(*config, nullptr);
  EXPECT_EQ(rows.rfind("<tr><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">1</td>", 0), 0u) << rows;
  EXPECT_NE(rows.find(">X &lt;1&gt;</td>"), std::string::npos);
  // Each menu ends in one line break, so the eight found here match the eight media registered for
  // the drive.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 8);
}

}  // namespace
