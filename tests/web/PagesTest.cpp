// Tests of what the pages are made of: catalogues and language variants, the insert
// pipeline, the status tables, and the web server's answers over a socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "burn/History.h"
#include "config/Config.h"
#include "lang/Boolean.h"
#include "lang/BufferedInputStream.h"
#include "lang/Fd.h"
#include "lang/Socket.h"
#include "proc/WriterStatus.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/TestInstallation.h"
#include "support/ThrownMessage.h"
#include "web/AcceptLanguage.h"
#include "web/HTTPRequest.h"
#include "web/PageTemplate.h"
#include "web/ServerMessage.h"
#include "web/Status.h"
#include "web/StatusFeeds.h"
#include "web/StatusServer.h"
#include "WebFixture.h"

namespace {

using webtest::bodyOf;
using webtest::exchange;
using webtest::statusLineOf;
using webtest::writeWebFile;

// A request parsed from `head` (the request line and header lines, without the
// empty line that ends them).
std::unique_ptr<HTTPRequest> request(const std::string& head) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Fd a(fds[0]), b(fds[1]);
  std::string text = head + "\r\n\r\n";
  EXPECT_EQ(::write(b.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The request is read completely in its constructor. The stream and both sockets are gone when
  // this function returns, so the result can be asked for its head but not for a body.
  BufferedInputStream input(a.get());
  return std::make_unique<HTTPRequest>(input);
}

AcceptLanguage prefs(const std::string& value) {
  // The request is a temporary that ends with this statement, which is why the preferences are
  // returned by value.
  return request("GET / HTTP/1.0\r\nAccept-Language: " + value)->acceptLanguage();
}

TEST(CatalogueTest, LookupMatchesWholeKeysAndJoinsContinuedLines) {
  // `SessionsX` stands before `Sessions`, so a search by prefix would return the wrong value. A
  // backslash at the line end joins the next line with its leading blanks kept, which gives `one
  // two three`. After `Cut` the joined line is empty, so the value ends there and `next` is still
  // a key. `Last` has neither blanks nor a closing newline.
  const std::string catalogue =
      "SessionsX = wrong\n"
      "Sessions = Sitzungen\n"
      " Indented = not a key\n"
      "Long = one \\\n  two \\\nthree\n"
      "Cut = a \\\n\nnext = x\n"
      "Last=end";
  std::string value;
  const std::vector<std::pair<std::string, std::string>> found = {
      {"Sessions", "Sitzungen"}, {"Long", "one   two three"}, {"Cut", "a "}, {"Last", "end"}, {"next", "x"}};
  for (const auto& [key, expected] : found) {
    ASSERT_TRUE(AcceptLanguage::lookup(catalogue, key, &value)) << key;
    EXPECT_EQ(value, expected) << key;
  }
  // A beginning of a key, an indented line and the empty key find nothing. The long one matches
  // the catalogue up to its last byte and then goes on, so the comparison must stop at the end of
  // the text.
  for (const char* key : {"Session", "Indented", "Last=endandmore", ""}) {
    EXPECT_FALSE(AcceptLanguage::lookup(catalogue, key, &value)) << key;
  }
  // The index a page builds finds what the search line by line finds.
  const std::string tricky = catalogue + "\na=b=c\nx  = v\nDup = first\nDup = second\n  two = joined?\n= none\n";
  // The added lines hold the doubtful cases: several equal signs, blanks before the sign, a
  // repeated key, an indented line and an empty key. What counts is that index and search agree,
  // so a change to one has to be made in the other too.
  AcceptLanguage::Catalogue indexed(tricky);
  for (const char* key : {"Sessions", "SessionsX", "Long", "Cut", "next", "Last", "a", "a=b", "x", "x ", "x  ", "Dup",
                          "two", "  two", "", "Session", "Indented", " Indented", "="}) {
    std::string linear, fast;
    bool a = AcceptLanguage::lookup(tricky, key, &linear);
    bool b = indexed.find(key, &fast);
    EXPECT_EQ(a, b) << key;
    // Values are compared where both found the key; a disagreement about finding it is already
    // reported above.
    if (a && b) {
      EXPECT_EQ(linear, fast) << key;
    }
  }
}

TEST(CatalogueTest, TranslationFollowsThePreferencesAndStopsAtEnglish) {
  webtest::root();
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir.path() + "/" + name) << text; };
  write("messages", "free = free\nreserved = reserved\nSolve = Solve\n");
  write("messages_de", "free = frei\n");
  write("messages_de_AT", "Solve = Lösen (AT)\n");
  // Carries one key for each level of the catalogues, one that no catalogue holds and a tag that
  // is left open. A text without a translation stays as it is and loses its tags, and the open tag
  // is dropped as well.
  const std::string page = "<i18n>free</i18n> <i18n>reserved</i18n> <i18n>Solve</i18n> <i18n>unknown key</i18n> <i18n>open";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"de-DE, de, en", "frei reserved Solve unknown key open"},
      {"de-AT, de", "frei reserved Lösen (AT) unknown key open"},
      // A country's form is followed by the bare language before the next preference.
      {"de-DE", "frei reserved Solve unknown key open"},
      {"de-CH, en", "frei reserved Solve unknown key open"},
      {"fr-FR, de-AT", "frei reserved Lösen (AT) unknown key open"},
      {"en-US, de", "free reserved Solve unknown key open"},
      {"en, de", "free reserved Solve unknown key open"},
      {"fr", "free reserved Solve unknown key open"},
  };
  // Each key is looked up by itself. With `de-AT`, Solve comes from `messages_de_AT`, free from
  // `messages_de` and reserved from the plain file. Once English is reached the plain catalogue
  // answers, so the `de` after `en` has no effect.
  for (const auto& [accept, expected] : cases) {
    std::string text = page;
    prefs(accept).translate(text, dir.path());
    EXPECT_EQ(text, expected) << accept;
  }
  std::string many;
  for (int i = 0; i < 1005; i++) many += "<i18n>free</i18n>";
  prefs("de").translate(many, dir.path());
  // Each translated tag shrinks to the four bytes of `frei`, so the first untouched tag starts at
  // byte 4000.
  EXPECT_EQ(many.find("<i18n>free</i18n>"), 1000 * std::string("frei").size()) << "at most 1000 are translated";
}

TEST(CatalogueTest, FilesAndLanguagesComeInVariants) {
  // The variant's suffix goes before the extension, as in `page_fr_CA.html`, or at the end of a
  // name that has none, as in `header_de`.
  TempDir dir;
  std::ofstream(dir.path() + "/header") << "plain";
  std::ofstream(dir.path() + "/header_de") << "deutsch";
  std::ofstream(dir.path() + "/page.html") << "page";
  std::ofstream(dir.path() + "/page_fr_CA.html") << "page québécoise";
  std::filesystem::create_directories(dir.path() + "/Vellumforge/i18n");
  std::ofstream(dir.path() + "/Vellumforge/i18n/Messages_fr_CA.properties") << "x";
  std::ofstream(dir.path() + "/only_de.html") << "nur deutsch";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"de-DE, de", "deutsch"}, {"de-DE", "deutsch"}, {"de-CH, en", "deutsch"}, {"fr, de-AT", "deutsch"},
      {"en, de", "plain"},      {"en-GB, de", "plain"}, {"fr", "plain"},
  };
  // `de-CH` has no file of its own and takes the German one. `fr` has neither a file nor a further
  // preference and ends at the plain one, as English does at once.
  for (const auto& [accept, expected] : cases) EXPECT_EQ(prefs(accept).loadFile(dir.path() + "/header"), expected) << accept;
  EXPECT_EQ(prefs("fr-CA").loadFile(dir.path() + "/page.html"), "page québécoise");
  // English stops at the plain file only where there is one.
  EXPECT_EQ(prefs("en, de").loadFile(dir.path() + "/only.html"), "nur deutsch");
  // When no variant exists the error names the plain file, not one of the variants that were
  // tried.
  EXPECT_EQ(thrownMessage([&] { prefs("de").loadFile(dir.path() + "/none.html"); }),
            "Cannot open " + dir.path() + "/none.html");
  // No German bundle exists yet, so the first preference is passed over and the second one answers
  // with language and country.
  AcceptLanguage canadian = prefs("de, fr-CA");
  EXPECT_EQ(canadian.language(dir.path()), "fr");
  EXPECT_EQ(canadian.country(), "CA");
  EXPECT_EQ(prefs("de").language(dir.path()), "");
  std::ofstream(dir.path() + "/Vellumforge/i18n/Messages_de.properties") << "x";
  AcceptLanguage swiss = prefs("de-CH");
  EXPECT_EQ(swiss.language(dir.path()), "de");
  // The country belongs to the bundle that was found and not to the preference: `de-CH` is served
  // by `Messages_de`, so it is empty. Ask for the language first, as here.
  EXPECT_EQ(swiss.country(), "");
}

class PipelineTest : public ::testing::Test {
 protected:
  // The three page parts contain placeholders of their own, so the tests can see that inserted
  // text is processed further. Keep `messages` and `messages_de` in step, because the expected
  // pages below quote them.
  void SetUp() override {
    writeWebFile("head", "<head>\n<meta charset=\"utf-8\">");
    writeWebFile("header", "<body>\n<nav>@PRODUCT@</nav>");
    writeWebFile("footer", "<p>@VERSION@</p>\n</body>");
    writeWebFile("messages", "free = free\nSolve = Solve\n");
    writeWebFile("messages_de", "free = frei\nSolve = Lösen\n");
  }
  // The message belongs to the configuration shared by the whole process. Left in place, it would
  // put a banner on the pages of later tests.
  void TearDown() override { Config::instance().message().clear(); }

  std::string build(const std::string& page, const std::string& head, const std::string& uri, int32_t interval = 0) {
    std::unique_ptr<HTTPRequest> r = request(head);
    PageTemplate pipeline(Config::instance(), *r, uri, "10.0.0.1");
    pipeline.interval = interval;
    std::string text = page;
    pipeline.apply(text);
    return text;
  }
};

TEST_F(PipelineTest, HelpPagesNameTheConfiguredHomeAndTheLayoutScript) {
  Config& config = Config::instance();
  // The configuration is shared, so the old home directory is put back at the end. The checks in
  // between are EXPECTs, which do not leave the test early and skip that.
  const std::string savedHome = config.homeDir;
  config.homeDir = "/srv/trv/";
  // Reads the help pages of the source tree rather than samples, so a new page is checked without
  // being added here.
  for (const auto& entry : std::filesystem::directory_iterator(TRV_SOURCE_DIR "/http/config/error")) {
    std::ifstream in(entry.path());
    std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string built = build(page, "GET / HTTP/1.0", "/config/error/" + entry.path().filename().string());
    // Two placeholders that must have been replaced, and a fixed path that a page should take from
    // the configuration instead.
    for (const char* left : {"@HOMEDIR@", "@LAYOUT@", "/home/TRVserver"}) {
      EXPECT_EQ(built.find(left), std::string::npos) << entry.path() << " holds " << left;
    }
    if (entry.path().filename() == "mkisofs.html") {
      // The configured directory already ends in a slash, so `bin/mkisofs` has to follow it
      // without a second one.
      EXPECT_NE(built.find("<code>/srv/trv/bin/mkisofs</code>"), std::string::npos) << built;
      EXPECT_NE(built.find("sudo " TRV_LAYOUT_SCRIPT "</pre>"), std::string::npos) << built;
      EXPECT_EQ(built.find("chmod 4750"), std::string::npos) << "the copy of mkisofs gets no rights";
    }
  }
  config.homeDir = savedHome;
}

TEST_F(PipelineTest, InsertsComeInTheirOrder) {
  // The page holds one place for each kind of insert. The order matters: the parts of the page are
  // put in first, so that `@PRODUCT@` from the header and `@VERSION@` from the footer are replaced
  // along with the page's own placeholders.
  const std::string page = "<html>\n<head>\n<title>t</title>\n</head>\n<body>\n<!-- logo -->@SERVER@:@PORT@ "
                           "<i18n>free</i18n> @CONFIGDIR@ @HTTPDIR@/x\n</body>\n</html>\n";
  std::string dir = webtest::httpDir();
  // The refresh tag goes directly behind `<head>`, before the rest of the inserted part, and
  // repeats the interval in its address so that the reloaded page keeps it. `@CONFIGDIR@` stays
  // untouched on this page.
  EXPECT_EQ(build(page, "GET /x.html HTTP/1.0\r\nHost: srv:12411\r\nAccept-Language: de", "/x.html", 30),
            "<html>\n<head>\n<meta http-equiv=\"Refresh\" content=\"30; url=http://srv:12411/status.html?interval=30\">\n"
            "<meta charset=\"utf-8\">\n<title>t</title>\n</head>\n<body>\n<nav>TRVserver</nav>\n"
            "<img align=\"right\" src=\"http://srv:12411/logo.png\" alt=\"Logo\">srv:12411 frei @CONFIGDIR@ " +
                dir + "/x\n<p>2.6.4c</p>\n</body>\n</html>\n");
  // A Host header that is no host name gives way to the server's own address.
  EXPECT_EQ(build("<!-- logo -->@SERVER@", "GET / HTTP/1.0\r\nHost: \"><script>", "/x.html"),
            "<img align=\"right\" src=\"http://10.0.0.1:12411/logo.png\" alt=\"Logo\">10.0.0.1");
  // The clock moves on between calls, so just the length of date and time is compared, 19
  // characters.
  EXPECT_EQ(build("<dd/>.<mm/>.<yyyy/> <time/>", "GET / HTTP/1.0", "/x.html").size(), std::string("01.01.2026 00:00:00").size());
}

TEST_F(PipelineTest, TheBannerCarriesTheServerMessageEscaped) {
  Config::instance().message().set(100, String::tmp.append("Cannot run sox (<b>/bin/true</b>)"),
                                   "/config/error/sox.html");
  // Level 100 gives the red error banner. The text may quote configured paths, so its angle
  // brackets are escaped, and the help page set with the message becomes the link.
  std::string page = build("<body>x</body>", "GET / HTTP/1.0", "/status2.html");
  EXPECT_EQ(page,
            "<body>\n<nav>TRVserver</nav><table bgcolor=\"#FF8080\" cellspacing=5 width=\"100%\" class=\"banner\">\n"
            "<tr><td><b>Server Configuration Error</b></td></tr>\n<tr><td>Cannot run sox (&lt;b&gt;/bin/true&lt;/b&gt;)"
            "&nbsp;&nbsp;<a href=\"/config/error/sox.html\">Solve...</a></td></tr>\n</table>\n<br>\nx<p>2.6.4c</p>\n</body>");
  EXPECT_EQ(build("<body>x</body>", "GET / HTTP/1.0", "/config/error/sox.html").find("Solve"), std::string::npos)
      << "no link on the help pages themselves";
  Config::instance().message().clear();
  Config::instance().message().set(80, String::tmp.append("The copy of cdrecord is not up to date"), "Try [x]");
  // Level 80 gives the yellow warning. Its help is a hint and not the path of a page, so the link
  // leads to the general help page.
  page = build("<body>x</body>", "GET / HTTP/1.0", "/x.html");
  EXPECT_NE(page.find("\"#FFFF80\""), std::string::npos);
  EXPECT_NE(page.find("Warning"), std::string::npos);
  EXPECT_NE(page.find("href=\"/config/error/help.html\""), std::string::npos);
  // That page shows the hint itself: the part in square brackets, here `x`, is set in a table of
  // its own, and the text before it stays as it is.
  EXPECT_EQ(build("<!-- firstErrorHelp -->", "GET / HTTP/1.0", "/config/error/help.html"),
            "Try \n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\nx\n</tr></td></table>\n");
}

TEST_F(PipelineTest, EditorScansFillValuesAndCheckBoxes) {
  // Mixes names that are settings with look-alikes. `@portNo@` becomes 12411, while mail addresses
  // and the unknown `@nothere@` have to survive, since editor pages may contain any text.
  std::string page = "@portNo@ a@b.c x@nothere@y <!-- showUsers --> <!-- portNo --> "
                     "<!-- a comment long enough to be left alone --> mail me@example.org or you@example.org";
  PageTemplate::replaceEditorValues(page, Config::instance());
  // A switch becomes a hidden `off` followed by a check box with `on`. A browser sends nothing for
  // a cleared box, so without the hidden field switching a setting off would not reach the server.
  // `portNo` is no switch, so its comment stays.
  PageTemplate::replaceEditorWidgets(page, Config::instance());
  EXPECT_EQ(page,
            "12411 a@b.c x@nothere@y <input type=\"hidden\" name=\"showUsers\" value=\"off\"><input type=\"checkbox\" "
            "name=\"showUsers\" value=\"on\" checked=\"checked\"> showUsers <!-- portNo --> "
            "<!-- a comment long enough to be left alone --> mail me@example.org or you@example.org");
}

TEST(StatusTablesTest, WritersHistoryAndStoreFromAKnownStatus) {
  webtest::root();
  Config& config = Config::instance();
  // These writers and their states are shared by the whole process, so what is set here has to be
  // undone at the end of the test. The entries are filled in before `publish` is called.
  config.writers().count.store(3);
  config.writers()[0].description = "PLEXTOR <PX>";
  config.writers()[0].mediaText = "CD-R";
  config.writers()[1].description = "B";
  config.writers()[1].mediaText = "CD-RW";
  config.writers()[2].description = "C";
  config.writers()[2].mediaText = "DVD-R";
  config.writers().publish();
  WriterStatus::entry(0).state.store(WriterStatus::kFree);
  WriterStatus& reserved = WriterStatus::entry(1);
  // The holder's name contains markup to show that the table escapes it.
  reserved.setHolder(3, "<img src=x>", "pc");
  // Five seconds in the past: a reservation that has run out shows 00:00:00 and no negative time.
  reserved.deadline.store(std::time(nullptr) - 5);
  reserved.state.store(WriterStatus::kReserved);
  WriterStatus::entry(2).percent.store(42);
  WriterStatus::entry(2).state.store(WriterStatus::kWriting);
  // The colour is itself a catalogue key. The tables are compared before translation, so the tags
  // are still in them.
  const std::string cell = "<td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">";
  Status& status = Status::instance();
  EXPECT_EQ(status.writersTable(config),
            "<tr>" + cell + "1</td>" + cell + "PLEXTOR &lt;PX&gt;</td>" + cell + "CD-R</td>" + cell +
                "<i18n>free</i18n></td>" + cell + "&nbsp;</td></tr>" + "<tr>" + cell + "2</td>" + cell + "B</td>" + cell +
                "CD-RW</td>" + cell + "<i18n>reserved</i18n> <i18n>by</i18n> &lt;img src=x&gt;@pc</td>" + cell +
                "00:00:00</td></tr>" + "<tr>" + cell + "3</td>" + cell + "C</td>" + cell + "DVD-R</td>" + cell +
                "<i18n>writing</i18n> (cdrecord)</td>" + cell + "&nbsp;42%</td></tr>");
  // 3723 seconds are 3600 + 120 + 3, that is one hour, two minutes and three seconds.
  EXPECT_EQ(Status::timeLeft(1000 + 3723, 1000), "01:02:03");

  // Without users on show, neither table names them.
  std::ofstream(webtest::root() + "/etc/config-hidden")
      << "logDir = " << webtest::root() << "/log\nspoolDir = " << webtest::root() << "/spool\nshowUsers = off\n";
  std::ofstream(webtest::root() + "/etc/config-hidden-root") << "user = root\ngroup = root\n";
  Config hidden(webtest::root() + "/etc/config-hidden");
  // This configuration has its own list of writers, but the states are shared: the second writer
  // is still reserved by the holder set above, so his name would show up if the setting were
  // ignored.
  hidden.writers().count.store(2);
  hidden.writers()[1].description = "B";
  hidden.writers().publish();
  EXPECT_EQ(status.writersTable(hidden).find("img"), std::string::npos);

  // History rows: the newest historyLength (3 here), and "?" without a store.
  for (int i = 0; i < 5; i++) History::instance().addSession("20260101", "10:00:00", "u@h", 100 + i, "OK", true);
  std::string sessions = status.sessionsTable(config);
  EXPECT_NE(sessions.find(">104 KB<"), std::string::npos);
  EXPECT_NE(sessions.find(">102 KB<"), std::string::npos);
  EXPECT_EQ(sessions.find(">101 KB<"), std::string::npos);
  EXPECT_EQ(status.storeTable(config),
            "<tr>" + cell + "? <i18n>projects</i18n></td>" + cell + "800 <i18n>MB</i18n> <i18n>per project</i18n></td>"
            "</tr><tr>" + cell + "? <i18n>MB</i18n></td>" + cell + "? <i18n>MB</i18n></td></tr>\n");
  EXPECT_NE(status.connectsTable(config).find(cell + "?</td>"), std::string::npos);
  // Puts the shared state back. The feed test further down expects an empty list of writers and
  // none of them free.
  for (int i = 0; i < 3; i++) WriterStatus::entry(i).state.store(WriterStatus::kFree);
  config.writers().count.store(0);
  config.writers().publish();
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeWebFile("head", "<head>");
    writeWebFile("header", "<body>");
    writeWebFile("footer", "</body>");
    // The page counts its own deliveries through `@STATUSNO@`, which the counter test reads back.
    writeWebFile("status.html", "<html><head></head><body>No @STATUSNO@</body></html>");
    writeWebFile("sub/index.html", "<html>sub index</html>");
    // The page declares UTF-8 but holds a single Latin-1 byte for ö, which is no valid UTF-8. The
    // server has to convert it when it delivers the page.
    writeWebFile("umlaut.html", "<meta charset=\"utf-8\">\xF6");
    writeWebFile("logo.png", "PNGDATA");
    writeWebFile(".secret", "hidden");
    writeWebFile("Vellumforge/4pluginRSA/info.html", "info page");
  }
};

TEST_F(ServerTest, AnswersByMethodAndPath) {
  std::filesystem::remove(webtest::httpDir() + "/index.html");
  // Leftovers of an earlier run are removed first, since creating a link or a pipe fails where the
  // name already exists.
  std::filesystem::remove(webtest::httpDir() + "/outside");
  std::filesystem::create_symlink("/etc/passwd", webtest::httpDir() + "/outside");
  std::filesystem::remove(webtest::httpDir() + "/pipe.html");
  // Opening a pipe for reading normally blocks until someone writes to it. The request below
  // therefore also shows that the server turns away what is no regular file without waiting on it.
  ASSERT_EQ(::mkfifo((webtest::httpDir() + "/pipe.html").c_str(), 0600), 0);
  // Hidden files, paths and links that lead out of the web directory and special files get the
  // same 404 as a missing file, so the answer does not tell which of them exist. Methods and forms
  // that are not served get 501 instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /logo.png HTTP/1.0", "HTTP/1.0 200 OK"},
      {"GET /nothing.html HTTP/1.0", "HTTP/1.0 404 Not Found"},
      {"GET /../etc/passwd HTTP/1.0", "HTTP/1.0 404 Not Found"},
      {"GET logo.png HTTP/1.0", "HTTP/1.0 404 Not Found"},
      {"GET /.secret HTTP/1.0", "HTTP/1.0 404 Not Found"},
      {"GET /outside HTTP/1.0", "HTTP/1.0 404 Not Found"},
      {"GET /pipe.html HTTP/1.0", "HTTP/1.0 404 Not Found"},
      {"POST /status.html HTTP/1.0", "HTTP/1.0 501 Not Implemented"},
      {"PUT / HTTP/1.0", "HTTP/1.0 501 Not Implemented"},
      {"GET /sub HTTP/1.0", "HTTP/1.0 200 OK"},
      {"GET /Vellumforge/4MJR.html HTTP/1.0", "HTTP/1.0 200 OK"},
  };
  for (const auto& [line, status] : cases) EXPECT_EQ(statusLineOf(exchange(line + "\r\n\r\n")), status) << line;
  // A directory without a slash at its end is answered at once with its index page and not with a
  // redirect.
  EXPECT_EQ(bodyOf(exchange("GET /sub HTTP/1.0\r\n\r\n")), "<html>sub index</html>");
  // The requested name has no file of its own in the fixture; the page under `4pluginRSA` is
  // delivered for it.
  EXPECT_EQ(bodyOf(exchange("GET /Vellumforge/4MJR.html HTTP/1.0\r\n\r\n")), "info page");
  EXPECT_EQ(exchange("GET / HTTP/1.0\r\nHost: a\r\n"), "") << "a head cut short gets no answer";
  // The byte F6 arrives as C3 B6, the two bytes of ö in UTF-8.
  EXPECT_EQ(bodyOf(exchange("GET /umlaut.html HTTP/1.0\r\n\r\n")), "<meta charset=\"utf-8\">\xC3\xB6");
}

TEST_F(ServerTest, StatusPageFallbackCounterIntervalAndHead) {
  // Without an index page the root address falls back to the status page, which this test relies
  // on.
  std::filesystem::remove(webtest::httpDir() + "/index.html");
  std::string first = bodyOf(exchange("GET / HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(first.starts_with("<html><head></head><body>No ")) << first;
  // Other tests may have asked for the page before, so the number is read and not assumed to be 1.
  // The next answer has to be exactly one higher, which also shows that both addresses use the
  // same counter.
  int64_t n = std::stoll(first.substr(first.find("No ") + 3));
  EXPECT_EQ(bodyOf(exchange("GET /status.html HTTP/1.0\r\n\r\n")), "<html><head></head><body>No " +
                                                                      std::to_string(n + 1) + "</body></html>");
  // 0, nothing or no digits at all ask for no refresh.
  const std::vector<std::pair<std::string, std::string>> intervals = {
      {"30", "30"}, {"0", ""}, {"", ""}, {"off", ""}, {"-5", ""}, {"99999999999999999999", "86400"}, {"5x", "5"}};
  // Leading digits count, so `5x` gives 5, while `-5` and `off` have none. A number too large for
  // an integer ends at 86400 seconds, one day, instead of overflowing.
  for (const auto& [asked, used] : intervals) {
    std::string page = bodyOf(exchange("GET /status.html?interval=" + asked + " HTTP/1.0\r\nHost: h\r\n\r\n"));
    ASSERT_NE(page.find("<body>No "), std::string::npos) << asked << ": " << page;
    if (used.empty()) {
      // The status page itself is still delivered; it just carries no refresh tag.
      EXPECT_EQ(page.find("Refresh"), std::string::npos) << asked << ": " << page;
    } else {
      EXPECT_NE(page.find("content=\"" + used + "; url=http://h:12411/status.html?interval=" + used + "\""),
                std::string::npos)
          << asked << ": " << page;
    }
  }
  std::string get = exchange("GET /logo.png HTTP/1.0\r\n\r\n");
  std::string head = exchange("HEAD /logo.png HTTP/1.0\r\n\r\n");
  // The answer to HEAD has to equal the one to GET byte for byte up to the body, including the
  // length of 7 for a body that is not sent.
  EXPECT_EQ(head, get.substr(0, get.size() - std::string("PNGDATA").size()));
  EXPECT_NE(head.find("Content-Length: 7\r\n"), std::string::npos);
  std::string pageHead = exchange("HEAD /sub/ HTTP/1.0\r\n\r\n");
  // For a page, too, the length is the one GET would send: `<html>sub index</html>` has 22 bytes.
  EXPECT_NE(pageHead.find("Content-Length: 22\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(pageHead), "");
}

TEST_F(ServerTest, FeedsForPrograms) {
  std::string json = exchange("GET /status.json HTTP/1.0\r\n\r\n");
  EXPECT_NE(json.find("Content-Type: application/json\r\n"), std::string::npos);
  // With no writers configured the list is empty and not missing, and the store is an explicit
  // null, so programs can rely on both names being there.
  EXPECT_NE(bodyOf(json).find("\"writers\": []"), std::string::npos) << bodyOf(json);
  EXPECT_NE(bodyOf(json).find("\"store\": null"), std::string::npos);
  // Compared as parsed JSON, so neither the layout nor the order of the members matters here.
  EXPECT_EQ(StatusFeeds::Json::parse(bodyOf(json))["configuration"],
            StatusFeeds::Json({{"state", "ok"}, {"level", 0}, {"message", nullptr}, {"help", nullptr}}));
  std::string metrics = bodyOf(exchange("GET /metrics HTTP/1.0\r\n\r\n"));
  // A state without any writer is still reported, with 0. A missing line would look to monitoring
  // like a gap in the data.
  EXPECT_NE(metrics.find("# TYPE trv_writers gauge\ntrv_writers{state=\"free\"} 0\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("trv_discs_written_total "), std::string::npos);
}

// Texts from drives, accounts and the history file reach the feed as they are:
// bytes that are not UTF-8 would make it no JSON, and "<" could end a script
// block of a page that embeds it.
TEST(StatusFeedsTest, TextIsUtf8AndSafeInsideAPage) {
  EXPECT_EQ(StatusFeeds::text(StatusFeeds::Json{{"description", "PLEXTOR <PX>\x7f"}, {"user", "j\xe9r\xf4me"}}),
            "{\n  \"description\": \"PLEXTOR \\u003cPX>\\u007f\",\n  \"user\": \"j\xef\xbf\xbdr\xef\xbf\xbdme\"\n}");
}

TEST_F(ServerTest, TheStatusDocumentCarriesTheServerMessageWithItsHelpAsText) {
  Config& config = Config::instance();
  // The closing brace is part of the search because the configuration block has a `message` of its
  // own, which is followed by `help`. This one is the last member of the document.
  EXPECT_NE(bodyOf(exchange("GET /status.json HTTP/1.0\r\n\r\n")).find("\"message\": null\n}"), std::string::npos);

  // A help page: its body as text, with the installation's paths.
  std::ifstream in(TRV_SOURCE_DIR "/http/config/error/noWriter.html");
  // The server reads help pages from its web directory, so the page of the source tree is copied
  // there first.
  writeWebFile("config/error/noWriter.html", std::string(std::istreambuf_iterator<char>(in), {}));
  config.message().set(100, String::tmp.append("Cannot autodetect a writer."), "/config/error/noWriter.html");
  std::string help = ServerMessage::helpText(config, "/config/error/noWriter.html");
  // The heading comes first, set off by an empty line. Commands keep their own lines, indented by
  // four blanks, so that they can be told from the text around them.
  EXPECT_EQ(help.rfind("No writer found\n\nThe server looked for CD and DVD writers", 0), 0u) << help;
  EXPECT_NE(help.find("\n\n    sudo -u cdwriter TRVsimctl add cd cdwriter\n    sudo -u cdwriter TRVsimctl insert"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find(config.file().dir() + "config"), std::string::npos) << help;
  // Asked through the server, the message has to carry the same help text as the direct call, next
  // to the path of its page.
  StatusFeeds::Json message = StatusFeeds::Json::parse(bodyOf(exchange("GET /status.json HTTP/1.0\r\n\r\n")))["message"];
  EXPECT_EQ(message, StatusFeeds::Json({{"level", 100},
                                        {"error", true},
                                        {"text", "Cannot autodetect a writer."},
                                        {"help", help},
                                        {"helpPage", "/config/error/noWriter.html"}}));

  // A hint: its commands in brackets become indented lines; an editor page is no help.
  EXPECT_EQ(ServerMessage::helpText(config, "Try one of\n<ul>\n<li>run<br>[chown root.cdwriter /t<br>\nchmod 4750 /t]"
                                            "</li>\n<li>set <b>user=root</b> in /c-root</li></ul>"),
            "Try one of\n\n  - run\n\n    chown root.cdwriter /t\n    chmod 4750 /t\n\n  - set user=root in /c-root");
  EXPECT_EQ(ServerMessage::helpText(config, "/config/tools.html"), "");
  // The path begins like a help page but climbs out of that directory, so it gives no text instead
  // of the contents of another file.
  EXPECT_EQ(ServerMessage::helpText(config, "/config/error/../../etc/passwd"), "");
  // This fixture has no clean-up of its own, and the message would otherwise reach the tests that
  // expect none.
  config.message().clear();
}

TEST_F(ServerTest, LaunchArgumentsReachTheSamePeerOnly) {
  writeWebFile("Vellumforge/client.jnlp", "<jnlp><application-desc>\n\t\t<argument>last</argument></application-desc>");
  // The parts of the query are split at `&` and put before the argument the file already has, each
  // on a line with the same indentation.
  std::string first = bodyOf(exchange("GET /Vellumforge/client.jnlp?a&b HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(first, "<jnlp><application-desc>\n\t\t<argument>a</argument>\n\t\t<argument>b</argument>\n\t\t"
                   "<argument>last</argument></application-desc>");
  // This request has no query. The arguments are remembered for the address it comes from, so the
  // same peer gets the same file again.
  EXPECT_EQ(bodyOf(exchange("GET /Vellumforge/client.jnlp HTTP/1.0\r\n\r\n")), first) << "a second download gets them too";
  std::string other = "<jnlp/>";
  HTTPServer::insertLaunchArguments("10.9.9.9", other);
  EXPECT_EQ(other, "<jnlp/>");
}

// Monitoring sees what the red banner says, and why the server takes no jobs.
TEST(FeedsTest, ABrokenConfigurationIsInBothFeeds) {
  TestInstallation inst;
  // `/bin/true` starts and ends without an error but prints nothing, so the check of the program
  // cannot rest on its exit status alone.
  inst.writeSimulatedConfig("soxPath = /bin/true\n");
  ServerProcess server(inst);
  // The server has to keep answering web requests in spite of the broken configuration, or neither
  // feed could report it. Without a listener the requests below would be pointless, hence the
  // ASSERT.
  ASSERT_TRUE(server.listening()) << server.output();
  std::string json = webtest::askedBody(inst.port, "GET /status.json HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusFeeds::Json::parse(json)["configuration"],
            StatusFeeds::Json({{"state", "error"},
                               {"level", 100},
                               {"message", "Cannot run sox (/bin/true)"},
                               {"help", "/config/error/sox.html"}}))
      << json;
  std::string metrics = webtest::ask(inst.port, "GET /metrics HTTP/1.0\r\n\r\n");
  // Both states are reported, 1 for the present one and 0 for the other, so an alarm can watch a
  // single line.
  for (const char* line : {"trv_configuration_state{state=\"ok\"} 0\n", "trv_configuration_state{state=\"error\"} 1\n",
                           "trv_configuration_message_level 100\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

TEST(StatusServerTest, RedirectsToTheMainPortOnTheNamedHost) {
  webtest::root();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Host: myhost:12412\r\n", "http://myhost:12411"},
      {"", "http://127.0.0.1:12411"},
      {"Host: <script>\r\n", "http://127.0.0.1:12411"},
  };
  for (const auto& [header, location] : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::string text = "GET /anything HTTP/1.0\r\n" + header + "\r\n";
    ASSERT_EQ(::write(fds[0], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::shutdown(fds[0], SHUT_WR);
    {
      // The loop below reads until the other end is closed. The test does not close `fds[1]`
      // itself but leaves it to the socket, which is gone at the end of this block.
      Socket socket(fds[1]);
      StatusServer::answer(socket, 12411);
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(fds[0]);
    EXPECT_EQ(statusLineOf(answer), "HTTP/1.0 301 Moved Permanently") << header;
    // The line ends on both sides are part of the search, so the address has to match completely,
    // with nothing after the port.
    EXPECT_NE(answer.find("\r\nLocation: " + location + "\r\n"), std::string::npos) << answer;
  }
}

}  // namespace
