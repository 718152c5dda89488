// Configuration POSTs over HTTP: refused origins, wrong passwords, the editor pages'
// headers, and the reload that waits for the last writer-protocol connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "accounts/LoginDelay.h"
#include "support/FileContents.h"
#include "support/ProtocolClient.h"
#include "support/RunAs.h"
#include "support/ServerProcess.h"
#include "support/TestInstallation.h"
#include "web/StatusFeeds.h"
#include "WebFixture.h"

namespace {

using webtest::ask;
using webtest::bodyOf;
using webtest::exchange;
using webtest::statusLineOf;

std::string post(const std::string& uri, const std::string& body, const std::string& moreHeader = "",
                 const std::string& host = "srv:12411") {
  return "POST " + uri + " HTTP/1.0\r\nHost: " + host + "\r\n" + moreHeader +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class EditorPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webtest::writeWebFile("head", "<head>");
    webtest::writeWebFile("header", "<body>");
    webtest::writeWebFile("footer", "</body>");
    webtest::writeWebFile("config/options.html",
                          "<html><body><form>@logLevel@|@password@|<!-- showUsers -->|<!-- editorMessage -->"
                          "</form></body></html>");
    configPath_ = webtest::root() + "/etc/config";
    // Every exchange comes from the same unnamed peer: each test starts without the
    // wait that an earlier one's wrong password left.
    HTTPServer::passwordDelays().forget("unknown");
  }
  std::string configPath_;
};

TEST_F(EditorPostTest, ForeignOriginsAreRefusedAndTheFileStays) {
  const std::string before = fileContents(configPath_);
  for (const char* origin : {"Origin: http://evil.example\r\n", "Origin: null\r\n", "Origin: http://srv:9999\r\n",
                             "Origin: ftp://srv:12411\r\n",
                             // The same site as Host, but not a name of the server's.
                             "Origin: http://srv:12411\r\n"}) {
    std::string answer = exchange(post("/config/options.html", "logLevel=4&password=x", origin));
    EXPECT_EQ(statusLineOf(answer), "HTTP/1.0 501 Not Implemented") << origin;
  }
  // The site the browser was sent to may post when it is the server's own (the
  // tokenizer parts host and port).
  std::string same = exchange(
      post("/config/options.html", "logLevel=4&password=x", "Origin: http://LOCALHOST:12411\r\n", "localhost:12411"));
  EXPECT_EQ(statusLineOf(same), "HTTP/1.0 200 OK");
  EXPECT_EQ(fileContents(configPath_), before);
  // Outside /config/ a POST is not the editor's.
  EXPECT_EQ(statusLineOf(exchange(post("/status.html", "a=b"))), "HTTP/1.0 501 Not Implemented");
  EXPECT_EQ(statusLineOf(exchange(post("/config/options.html", std::string(70000, 'a')))),
            "HTTP/1.0 501 Not Implemented");
}

TEST_F(EditorPostTest, AWrongPasswordShowsThePostedFormWithoutThePassword) {
  const std::string before = fileContents(configPath_);
  std::string answer = exchange(post("/config/options.html", "logLevel=4&showUsers=off&password=guess%3Cb%3E"));
  EXPECT_EQ(statusLineOf(answer), "HTTP/1.0 200 OK");
  EXPECT_NE(answer.find("\r\nCache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(answer.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  std::string body = bodyOf(answer);
  EXPECT_NE(body.find("<form>4||<input type=\"hidden\" name=\"showUsers\" value=\"off\"><input type=\"checkbox\" "
                      "name=\"showUsers\" value=\"on\"> showUsers|<font color=\"#FF0000\">Invalid password</font>"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("guess"), std::string::npos);
  EXPECT_EQ(fileContents(configPath_), before);
  // The address that guessed is refused unseen for a second, doubling, and told so at
  // once.
  auto start = std::chrono::steady_clock::now();
  std::string again = bodyOf(exchange(post("/config/options.html", "password=guess-again")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_NE(again.find("<font color=\"#FF0000\">Wrong password lately: try again in 1 s</font>"), std::string::npos)
      << again;
  EXPECT_EQ(LoginDelay::doublingMs(1, HTTPServer::kFirstPasswordDelayMs, HTTPServer::kLongestPasswordDelayMs), 1000);
  EXPECT_EQ(LoginDelay::doublingMs(3, HTTPServer::kFirstPasswordDelayMs, HTTPServer::kLongestPasswordDelayMs), 4000);
  EXPECT_EQ(LoginDelay::doublingMs(9, HTTPServer::kFirstPasswordDelayMs, HTTPServer::kLongestPasswordDelayMs), 30000);
  // Another visitor sees the file's values, not what was posted.
  std::string other = bodyOf(exchange("GET /config/options.html HTTP/1.0\r\n\r\n"));
  EXPECT_NE(other.find("<form>1||"), std::string::npos) << other;
  EXPECT_NE(other.find("value=\"on\" checked=\"checked\"> showUsers|</form>"), std::string::npos) << other;
}

TEST_F(EditorPostTest, TheSupportFormWithAWrongPasswordShowsTheSupportPage) {
  webtest::writeWebFile("support.html", "<html><body>public support</body></html>");
  webtest::writeWebFile("config/support.html", "<html><body>log: <!-- log --></body></html>");
  std::string answer = exchange(post("/config/support.html", "password=guess"));
  EXPECT_NE(bodyOf(answer).find("public support"), std::string::npos) << answer;
  EXPECT_EQ(bodyOf(answer).find("log:"), std::string::npos);
}

TEST(EditorReloadTest, ASavedChangeTakesEffectWhenTheLastWriterConnectionEnds) {
  TestInstallation inst;
  inst.writeSimulatedConfig("maxOpenConnections = 10\nhttpDir = " + std::string(TRV_TEST_DATA_DIR) + "/../../http\n");
  inst.writeFile("etc/password", "admin-secret-1");
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  // The connections that the status document says the server takes.
  auto allowed = [&] {
    StatusFeeds::Json status =
        StatusFeeds::Json::parse(webtest::askedBody(inst.port, "GET /status.json HTTP/1.0\r\n\r\n"), nullptr, false);
    return status.is_object() ? status.value("/connections/max"_json_pointer, -1) : -1;
  };
  ASSERT_EQ(allowed(), 10);

  auto writer = std::make_unique<ProtocolClient>(inst.port);
  ASSERT_EQ(ProtocolClient::last(writer->greeting()), "OK connected");
  std::string page = ask(inst.port, post("/config/server.html", "maxOpenConnections=6&password=admin-secret-1\r\n"));
  EXPECT_NE(page.find("HTTP/1.0 200 OK"), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"maxOpenConnections\" value=\"6\""), std::string::npos) << page;
  EXPECT_NE(page.find("Saved.</strong> It takes effect when the last client connection ends. Open now: 1"),
            std::string::npos)
      << page;
  EXPECT_NE(inst.readFile("etc/config").find("\nmaxOpenConnections=6\n"), std::string::npos) << inst.readFile("etc/config");
  // Saved, not yet in effect: the writer's connection holds the reload back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string status = ask(inst.port, "GET /status.html HTTP/1.0\r\n\r\n");
  EXPECT_NE(status.find("Reload config pending"), std::string::npos);
  EXPECT_EQ(allowed(), 10);
  writer.reset();

  bool applied = false;
  for (int i = 0; i < 100 && !applied; i++) {
    applied = allowed() == 6;
    if (!applied) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(applied) << allowed();
  EXPECT_EQ(ask(inst.port, "GET /status.html HTTP/1.0\r\n\r\n").find("Reload config pending"), std::string::npos);
  // Without a connection the change is in effect when the page comes.
  page = ask(inst.port, post("/config/server.html", "maxOpenConnections=5&password=admin-secret-1\r\n"));
  EXPECT_NE(page.find("Saved.</strong> The server uses it now."), std::string::npos) << page;
  EXPECT_EQ(allowed(), 5);
}

// A tmpfs of its own over a directory, for as long as the object lives.
class SmallDisk {
 public:
  SmallDisk(std::string dir, const char* size) : dir_(std::move(dir)) {
    mounted_ = ::geteuid() == 0 &&
               ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("mode=0755,size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Fills the disk up with one file; returns its path.
  std::string fill() const {
    std::string path = dir_ + "/filler";
    std::ofstream out(path, std::ios::binary);
    std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
    return path;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The server's account may write its configuration file but not the directory, as
// installed: a full disk is found before the file is touched, and the page says so.
TEST(EditorDiskTest, AFullDiskSavesNothingAndSaysSo) {
  TestInstallation inst;
  inst.writeSimulatedConfig("maxOpenConnections = 10\nhttpDir = " + std::string(TRV_TEST_DATA_DIR) + "/../../http\n");
  inst.writeFile("etc/password", "admin-secret-1");
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(inst.configDir)) {
    files[entry.path().filename()] = fileContents(entry.path());
  }
  SmallDisk disk(inst.configDir, "64k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root and a tmpfs of its own";
  for (const auto& [name, text] : files) inst.writeFile("etc/" + name, text);
  // The file ends just before the end of its last page, so that a line more needs
  // room the disk no longer has.
  std::string text = inst.readFile("etc/config");
  while (4096 - text.size() % 4096 > 80) text += "#" + std::string(70, '-') + "\n";
  text += "#" + std::string(4096 - text.size() % 4096 - 2, '-') + "\n";
  inst.writeFile("etc/config", text);
  ASSERT_TRUE(inst.serveAs("cdwriter"));
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  disk.fill();

  const std::string before = inst.readFile("etc/config");
  // One line rewritten, one more: the file grows.
  std::string page = ask(inst.port, post("/config/server.html",
                                         "maxOpenConnections=6&historyLength=77&password=admin-secret-1\r\n"));
  EXPECT_NE(page.find("Nothing was saved: the configuration file cannot be written."), std::string::npos) << page;
  EXPECT_NE(page.find("No space left on device"), std::string::npos) << page;
  EXPECT_EQ(page.find("Saved."), std::string::npos) << page;
  EXPECT_EQ(inst.readFile("etc/config"), before);
  // Nothing half-saved: the editor shows the file's value, and a later save of
  // another field does not bring the refused one along.
  std::string form = ask(inst.port, "GET /config/server.html HTTP/1.0\r\n\r\n");
  EXPECT_NE(form.find("name=\"maxOpenConnections\" value=\"10\""), std::string::npos) << form;
  std::filesystem::remove(inst.configDir + "filler");
  page = ask(inst.port, post("/config/server.html", "portNo=" + std::to_string(inst.port) + "&password=admin-secret-1\r\n"));
  EXPECT_NE(page.find("Saved.</strong> The server uses it now."), std::string::npos) << page;
  std::string after = inst.readFile("etc/config");
  EXPECT_EQ(after.find("maxOpenConnections=6"), std::string::npos) << after;
  EXPECT_EQ(after.find("historyLength"), std::string::npos) << after;
}

TEST(EditorReloadTest, StatusPagesOfABrokenServerReloadAtMostOnceInAWhile) {
  TestInstallation inst;
  inst.writeSimulatedConfig("soxPath = /bin/true\n");
  ServerProcess server(inst);
  ASSERT_TRUE(server.listening()) << server.output();
  auto reloads = [&] {
    std::string out = server.output();
    int n = 0;
    for (size_t at = 0; (at = out.find("Config::reload() started", at)) != std::string::npos; at++) n++;
    return n;
  };
  ASSERT_EQ(reloads(), 1) << server.output();
  for (int i = 0; i < 6; i++) {
    EXPECT_NE(ask(inst.port, "GET /status.html HTTP/1.0\r\n\r\n").find("Cannot run sox"), std::string::npos);
  }
  EXPECT_EQ(reloads(), 2);
}

// The attack through the editor: with the administrator's password, a form points
// a tool key at a script the server's account wrote, or an argument key at an
// output file. The daemon (started as root, serving as cdwriter) refuses it with
// the reason at the field, saves nothing and runs nothing; a safe value is saved.
TEST(EditorToolRules, UnsafeToolValuesAreRefusedAtTheirFieldsAndNothingIsSaved) {
  uid_t uid;
  gid_t gid;
  if (::geteuid() != 0 || !accountIds("cdwriter", &uid, &gid)) GTEST_SKIP() << "needs root and the cdwriter account";
  TestInstallation inst;
  inst.writeSimulatedConfig("", {false, false, false});
  inst.writeFile("etc/password", "admin-secret-1");
  std::string marks = inst.root + "/marks";
  std::filesystem::create_directories(marks);
  ::chmod(marks.c_str(), 0777);
  std::string script = inst.writeFile("spool/upload/evil", "#!/bin/sh\ntouch '" + marks + "/ran'\necho 'evil 1.0'\n");
  ::chmod(script.c_str(), 0755);
  ASSERT_TRUE(inst.serveAs("cdwriter"));
  ServerProcess server(inst);
  ProtocolClient writer(inst.port);
  ASSERT_EQ(ProtocolClient::last(writer.greeting()), "OK connected") << server.output();
  writer.close();
  const std::string before = inst.readFile("etc/config");

  struct Attack {
    const char* page;
    std::string field, value, reason;
    bool shown;  // the page has the field
  };
  const Attack attacks[] = {
      {"/config/tools.html", "soxPath", script, "spool belongs to cdwriter, not to root", true},
      // Fields the page does not show are items all the same.
      {"/config/tools.html", "cdrecordInternalPath", script, "spool belongs to cdwriter, not to root", false},
      {"/config/options.html", "mkisofsArgs", "-disable-deep-relocation -o" + inst.root + "/victim",
       "names a device, a file to write or a program", true},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.field);
    std::string page = ask(inst.port, post(attack.page, attack.field + "=" + attack.value + "&password=admin-secret-1"));
    EXPECT_NE(page.find("HTTP/1.0 200 OK"), std::string::npos) << page;
    std::string refused = attack.field + " " + attack.value + " is refused: ";
    EXPECT_NE(page.find(refused), std::string::npos) << page;
    EXPECT_NE(page.find(attack.reason), std::string::npos) << page;
    EXPECT_EQ(inst.readFile("etc/config"), before);
    if (!attack.shown) continue;
    // The reason stands right after the field's input, which keeps what was typed.
    size_t field = page.find("name=\"" + attack.field + "\" value=\"" + attack.value + "\"");
    ASSERT_NE(field, std::string::npos) << page;
    size_t mark = page.find("class=\"field-error\"", field);
    EXPECT_LT(mark, page.find("<input", field + 1));
  }
  EXPECT_EQ(ask(inst.port, "GET /status.html HTTP/1.0\r\n\r\n").find("Reload config pending"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(inst.root + "/victim"));

  // A safe value of the same form is saved.
  std::string page = ask(inst.port, post("/config/tools.html", "soxPath=/bin/true&password=admin-secret-1"));
  EXPECT_EQ(page.find(" is refused: "), std::string::npos) << page;
  EXPECT_NE(inst.readFile("etc/config").find("\nsoxPath=/bin/true\n"), std::string::npos) << inst.readFile("etc/config");
  EXPECT_FALSE(std::filesystem::exists(marks + "/ran"));
}

}  // namespace
