// Tests of the reload sequence over a configuration whose tool and drive checks are
// off: the configured state, the regenerated file, the error state and its messages.
#include <sys/stat.h>
#include <unistd.h>

#include "lang/Integer.h"
#include "reload/ConfigurationReload.h"
#include "support/ConfigFixture.h"

namespace {

using ConfigReloadTest = ConfigFixture;

TEST_F(ConfigReloadTest, ReloadLeavesAConfiguredServer) {
  auto config = configured("portNo 4711\n");
  reloadConfiguration(*config);
  // Level 0 means that no message is set; the text is printed to show what went wrong if there is
  // one.
  EXPECT_EQ(config->message().level(), 0) << message(*config);
  EXPECT_EQ(config->getActiveInt(ConfigKey::portNo), 4711);
  // The value shown in the editor has to follow the active one. The cast relies on this item
  // holding an Integer.
  EXPECT_EQ(static_cast<const Integer&>(config->getItem(ConfigKey::portNo).editorValue()).value(), 4711);
}

TEST_F(ConfigReloadTest, ReloadRegeneratesADeletedFileWithTheCurrentValues) {
  auto config = configured("portNo 4711\neMailOnError ops@example.com\n");
  ASSERT_EQ(::unlink(configFile.c_str()), 0);
  reloadConfiguration(*config);
  std::string text = read("config");
  // Searching backwards from position 0 can only match at the start, so this checks how the file
  // begins. Names and values now stand around "=", although the input separated them by a blank.
  EXPECT_EQ(text.rfind("# Configuration of TRVserver\n", 0), 0u);
  EXPECT_NE(text.find("\nportNo=4711\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlogDir=" + dir + "/log\n"), std::string::npos);
  EXPECT_NE(text.find("\neMailOnError=ops@example.com\n"), std::string::npos);
  EXPECT_EQ(config->message().level(), 0) << message(*config);
}

TEST_F(ConfigReloadTest, ReloadErrorsPutTheServerIntoTheErrorState) {
  auto config = configured("bogus 1\n");
  reloadConfiguration(*config);
  EXPECT_EQ(config->message().level(), 100);
  EXPECT_EQ(message(*config), errorIn("config", 4, "bogus=1", "unknown symbol"));

  // The next reload clears the error first.
  write("config", "homeDir " + dir + "/home\nlogDir " + dir + "/log\nspoolDir " + dir + "/nothing\n");
  reloadConfiguration(*config);
  std::string help;
  std::string text;
  EXPECT_EQ(config->message().get(&text, &help), 100);
  EXPECT_EQ(text, "spoolDir " + dir + "/nothing does not exist");

  // A server account other than the one running gives the restart hint.
  write("config", "homeDir " + dir + "/home\nlogDir " + dir + "/log\nspoolDir " + dir + "/spool\n");
  // One more than the effective user id is certain to differ from the account that is running,
  // whichever that is.
  config->uid = static_cast<int32_t>(::geteuid()) + 1;
  config->user = "someone";
  config->group = "others";
  ::unlink((configFile + "-root").c_str());
  reloadConfiguration(*config);
  EXPECT_EQ(config->message().get(&text, &help), 100);
  EXPECT_EQ(text, "Cannot set user \"someone\" and group \"others\"");
  EXPECT_EQ(help, "Restart TRVserver as root by [/etc/init.d/TRVserver restart]");
}

TEST_F(ConfigReloadTest, ReloadKeepsWarningsAndDropsPendingMessages) {
  auto config = configured();
  // The message at 80 is a standing warning that a reload must keep. The pending notice at 95 has
  // done its work once the reload has run, and must go.
  config->message().set(80, String::tmp.append("The copy of cdrecord is not up to date"),
                        "/config/error/cdrecord.html");
  reloadConfiguration(*config);
  EXPECT_EQ(config->message().level(), 80);
  config->message().clear();
  config->message().set(95, String::tmp.append("Reload config pending"), "Close all connections to TRVserver!");
  reloadConfiguration(*config);
  EXPECT_EQ(config->message().level(), 0);
}

}  // namespace
