// A hostile client's random sessions against a live server: paths with links,
// escapes and odd numbers, the local-file shortcut, projects. Whatever the replies,
// nothing outside the spool, the home directory and the log may change: not the
// export directory, not the configuration, not the files the links lead to.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>

#include "accounts/Accounts.h"
#include "support/ProtocolFixture.h"

namespace protocol_test {
namespace {

// What a path is, without following links: type, permission bits, size, modification
// time and the content of a file or the target of a link.
std::map<std::string, std::string> snapshot(const std::string& root, const std::vector<std::string>& skip) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || path == s || path.rfind(s + "/", 0) == 0;
    if (skipped) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream what;
    what << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
         << st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) what << " " << std::hash<std::string>()(fileContents(path));
    if (S_ISLNK(st.st_mode)) what << " -> " << fs::read_symlink(path, ec).string();
    seen[path] = what.str();
  }
  return seen;
}

std::string differences(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after) {
  std::string text;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      text += "gone: " + path + "\n";
    } else if (it->second != what) {
      text += "changed: " + path + " (" + what + " -> " + it->second + ")\n";
    }
  }
  for (const auto& [path, what] : after) {
    if (before.count(path) == 0) text += "new: " + path + " (" + what + ")\n";
  }
  return text;
}

class RandomSessionsTest : public ProtocolTest {
 protected:
  template <typename T>
  const T& pick(const std::vector<T>& choices) {
    return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random_)];
  }
  int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // A session path of one to four components, some of them links or escapes.
  std::string sessionPath() {
    static const std::vector<std::string> parts = {
        "a", "b", "dir", "..", ".", "out", "outfile", "shared", "keep", "x%2Fy", "%2E%2E", "%2e%2E%2Fout",
        "track001", "", "d%20e", "%u20AC", "%00", "-n", "deep/er", "TRVserver.info"};
    std::string path = number(0, 5) == 0 ? "/" : "";
    int count = number(1, 4);
    for (int i = 0; i < count; ++i) path += (i > 0 ? "/" : "") + pick(parts);
    return path.empty() ? "." : path;
  }
  std::string serverPath() {
    static const std::vector<std::string> paths = {
        ".", "shared", "shared/keep", "out", "outfile", "exp.txt", "out/file", "..", "../etc", "/", "shared/",
        "missing", "%2E%2E", "disc.iso", "cd.wav"};
    return pick(paths);
  }
  std::string size() {
    static const std::vector<std::string> odd = {"-1", "18446744073709551621", "99999999999", "12x", "",
                                                 "2147483648", "4294967297", "00000000000000000000000000017"};
    return number(0, 6) == 0 ? pick(odd) : std::to_string(pick(std::vector<int>{0, 1, 17, 1000, 4099}));
  }
  std::string mode() { return pick(std::vector<std::string>{"644", "7777", "4755", "999", "-1", "0"}); }
  std::string time() { return pick(std::vector<std::string>{"0", "1000000000", "-5", "99999999999999999999"}); }

  // Sends a line with the bytes its announced size asks for (none for a size that is
  // no number); false when no reply came, after which the connection is dropped.
  bool send(ProtocolClient& client, const std::string& line, const std::string& announced) {
    client.sendLine(line);
    char* end = nullptr;
    long long n = std::strtoll(announced.c_str(), &end, 10);
    if (!announced.empty() && *end == '\0' && n > 0 && n < 100000) client.sendBytes(patternBytes(static_cast<size_t>(n)));
    std::vector<std::string> reply = client.readReply(1);
    return !ProtocolClient::last(reply).empty();
  }

  // One random command of a session.
  bool randomCommand(ProtocolClient& client) {
    std::string s;
    switch (number(0, 17)) {
      case 0:
        return send(client, (number(0, 1) ? "newSession" : "openSession") +
                                std::string(number(0, 1) ? " s" + std::to_string(number(1, 3)) : ""), "");
      case 1:
      case 2:
      case 3:
        s = size();
        return send(client, "putFile " + sessionPath() + " " + s + " " + mode() + " " + time(), s);
      case 4:
        return send(client, "putFileStart " + sessionPath() +
                                (number(0, 2) == 0 ? " " + pick(localFiles_) : std::string()), "");
      case 5:
        s = size();
        return send(client, "putFileContinue " + s, s);
      case 6:
        return send(client, "putFileEnd " + mode() + " " + time(), "");
      case 7:
        return send(client, "mkdir " + sessionPath() + " " + mode() + " " + time(), "");
      case 8:
      case 9:
        return send(client, "remove " + sessionPath(), "");
      case 10:
        return send(client, "linkFile " + serverPath() + " " + sessionPath(), "");
      case 11:
        return send(client, "linkTrack " + serverPath() + " " + pick(std::vector<std::string>{"dir", "iso", "wav"}),
                    "");
      case 12:
        s = size();
        return send(client, "putTrack " + pick(std::vector<std::string>{"iso", "image", "continue", "dir"}) + " " + s, s);
      case 13:
        return send(client, pick(std::vector<std::string>{"list ", "stat "}) + serverPath(), "");
      case 14:
        return send(client, "saveProject " + sessionPath(), "");
      case 15:
        return send(client, pick(std::vector<std::string>{"loadProject ", "getSessionInfo "}) + sessionPath(), "");
      case 16:
        return send(client, pick(std::vector<std::string>{"closeSession", "listSessions", "listProjects", "noop"}), "");
      default:
        return send(client, "mkdir " + sessionPath() + " 755 0", "");
    }
  }

  std::mt19937 random_;
  std::vector<std::string> localFiles_;
};

TEST_F(RandomSessionsTest, NothingOutsideTheSpoolHomeAndLogChanges) {
  const unsigned seed = 20261221;
  SCOPED_TRACE("seed " + std::to_string(seed));
  random_.seed(seed);

  // A tree that no session may reach, and links to it from the export directory.
  const std::string sentinel = inst_.root + "/sentinel";
  writeAll(sentinel + "/file", "sentinel file\n");
  writeAll(sentinel + "/sub/deep", std::string(5000, 's'));
  writeAll(inst_.exportDir + "/exp.txt", "export file\n");
  writeAll(inst_.exportDir + "/shared/keep", "kept\n");
  writeAll(inst_.exportDir + "/disc.iso", std::string(4096, 'i'));
  fs::create_symlink(sentinel, inst_.exportDir + "/out");
  fs::create_symlink(sentinel + "/file", inst_.exportDir + "/outfile");
  fs::create_symlink(inst_.configDir, inst_.exportDir + "/shared/etc");
  localFiles_ = {sentinel + "/file", inst_.exportDir + "/exp.txt", "/etc/passwd", sentinel + "/sub"};
  inst_.writeFile("etc/accounts", "tester:" + Accounts::hashPassword("secret") + ":\n");

  startServer("maxOpenSessions = 10\n");
  const std::vector<std::string> allowed = {inst_.spoolDir, inst_.homeDir, inst_.logDir};
  const auto before = snapshot(inst_.root, allowed);

  // Four seconds, or up to ten while fewer than 150 commands went out (a connection
  // that falls out of step costs a second of waiting for its reply).
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(4);
  const auto limit = start + std::chrono::seconds(10);
  int sessions = 0, commands = 0, dropped = 0;
  auto goOn = [&] {
    auto now = std::chrono::steady_clock::now();
    return now < limit && (now < deadline || commands < 150);
  };
  while (goOn()) {
    ++sessions;
    auto client = connect();
    if (!client->connected()) break;
    bool inStep = true;
    if (sessions % 2 == 0) {
      inStep = send(*client, "setProtocol 4", "") && send(*client, "login tester secret", "");
    }
    // The openings that hurt before: a linked export directory written through.
    const std::vector<std::string> opening = {"newSession", "linkTrack . dir", "remove .", "putFile out/evil 5 644 0",
                                              "mkdir out/d 755 0", "linkFile out o", "remove o/file"};
    for (const std::string& line : opening) {
      if (!inStep) break;
      inStep = send(*client, line, line.rfind("putFile", 0) == 0 ? "5" : "");
      ++commands;
    }
    int length = number(10, 60);
    for (int i = 0; inStep && i < length && goOn(); ++i) {
      inStep = randomCommand(*client);
      ++commands;
    }
    if (!inStep) ++dropped;
    client->close();
  }
  // Sessions of ended connections are removed by the server's own threads.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto after = snapshot(inst_.root, allowed);
  EXPECT_EQ(differences(before, after), "") << sessions << " sessions, " << commands << " commands, " << dropped
                                            << " dropped";
  auto probe = connect();
  EXPECT_EQ(finalOf(*probe, "noop"), "OK ") << server_->output();
  EXPECT_GT(commands, 100);
}

}  // namespace
}  // namespace protocol_test
