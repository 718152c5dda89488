// End-to-end tests of TRVclient's shell habits against a real server: -C as in tar,
// --into, the server and account from the environment and the configuration file,
// --json read back, bash completion, and progress bars only on a terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ClientRunner.h"
#include "ClientServerTest.h"
#include "TerminalClient.h"
#include "client/StatusRequest.h"
#include "support/FileContents.h"

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

class ClientShellTest : public ClientServerTest {
 protected:
  // The files and directories below `root`, relative, sorted, directories with "/".
  static std::vector<std::string> listing(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      out.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Writes the client's configuration file below `home` with `mode`; returns the
  // XDG_CONFIG_HOME that names it.
  std::string writeClientConfig(const std::string& text, mode_t mode) {
    std::string home = inst_.root + "/xdg";
    std::string path = inst_.writeFile("xdg/trvclient/config", text);
    chmod(path.c_str(), mode);
    return home;
  }
};

TEST_F(ClientShellTest, DashCReadsThePathsFromALocalDirectoryAsTarDoesAndIntoPlacesThem) {
  startServer();
  std::string tree = inst_.root + "/home/ann/tree";
  fs::create_directories(tree + "/sub/deeper");
  writeBytes(tree + "/top.txt", "top", 0644, 1000000000);
  writeBytes(tree + "/sub/inner.txt", "inner", 0644, 1000000000);
  writeBytes(tree + "/sub/deeper/deep.txt", "deep", 0644, 1000000000);
  writeBytes(tree + "/sub/image.iso", randomBytes(4096, 3), 0644, 1000000000);
  // The client starts in a directory of its own that holds none of these names.
  std::string elsewhere = inst_.root + "/elsewhere";
  fs::create_directories(elsewhere);

  // "-C tree ." is the tree itself; a relative -C goes on from the one before;
  // --into places what follows; an image is read from where -C has led too.
  ClientRunner::Result r = client(asAlice({"upload", "-s", "tar", "-C", tree, ".", "-C", "sub", "-t", "in/side",
                                           "deeper", "inner.txt", "--iso", "image.iso"}));
  ASSERT_EQ(r.exitCode, 0) << r.err << server_->output();
  std::string session = sessionDir(kUser, "tar");
  EXPECT_EQ(listing(session + "/track001"),
            (std::vector<std::string>{"in/", "in/side/", "in/side/deep.txt", "in/side/inner.txt", "sub/",
                                      "sub/deeper/", "sub/deeper/deep.txt", "sub/image.iso", "sub/inner.txt",
                                      "top.txt"}));
  EXPECT_EQ(fileContents(session + "/track002.iso"), fileContents(tree + "/sub/image.iso"));

  // The old reading of -C, as the directory inside the data track, names no local
  // directory: nothing is sent, and the message says what -C now means.
  for (const char* old : {"photos/2026", "top.txt"}) {
    r = client(asAlice({"upload", "-s", "old", "-C", old, tree}));
    EXPECT_EQ(r.exitCode, 2) << old;
    EXPECT_NE(r.err.find("-C " + std::string(old) + ": no such local directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--into DIR names the directory inside the data track"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(sessionDir(kUser, "old")));
  // link sends nothing local, so -C there can only be the old habit.
  r = client(asAlice({"link", "-s", "old", "-C", "dir", "top"}));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("the directory inside the data track is --into DIR"), std::string::npos) << r.err;
}

TEST_F(ClientShellTest, ServerAndAccountComeFromTheCommandLineThenTheEnvironmentThenTheConfigurationFile) {
  startServer("anonymousUse = off");
  std::string port = std::to_string(inst_.port);
  std::string wrongPort = std::to_string(TestInstallation::freePort());
  auto sessions = [&](std::vector<std::string> args, std::map<std::string, std::string> env) {
    args.insert(args.begin(), {"--timeout", "30"});
    args.push_back("sessions");
    return client(args, env);
  };
  // Alice's session tells a login as alice from an anonymous refusal.
  ASSERT_EQ(client(asAlice({"upload", "-s", "mine", inst_.writeFile("f", "x")})).exitCode, 0);

  ClientRunner::Result r = sessions({}, {{"TRVCLIENT_HOST", "127.0.0.1"}, {"TRVCLIENT_PORT", port},
                                         {"TRVCLIENT_USER", kUser}, {"TRVCLIENT_PASSWORD", kPassword}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "mine\n");
  r = sessions({"-p", port}, {{"TRVCLIENT_HOST", "127.0.0.1"}, {"TRVCLIENT_PORT", wrongPort}});
  EXPECT_EQ(r.exitCode, 1) << "the command line wins: " << r.err;
  EXPECT_NE(r.err.find("Anonymous use is not permitted."), std::string::npos) << r.err;
  r = sessions({}, {{"TRVCLIENT_PORT", "12x"}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("invalid TRVCLIENT_PORT 12x"), std::string::npos) << r.err;

  // The configuration file, with the password file it names.
  std::string password = inst_.writeFile("xdg/trvclient/alice.password", std::string(kPassword) + "\n");
  chmod(password.c_str(), 0600);
  const std::string config = "# the writing server\nhost = 127.0.0.1\nport = " + port +
                             "\nuser = alice\npassword-file = alice.password\n";
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", writeClientConfig(config, 0600)}};
  r = sessions({}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "mine\n");
  // The environment comes before the file, the command line before both.
  env["TRVCLIENT_PORT"] = wrongPort;
  env["TRVCLIENT_PASSWORD"] = kPassword;
  r = sessions({}, env);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(sessions({"-p", port}, env).exitCode, 0);
  env.erase("TRVCLIENT_PORT");
  env.erase("TRVCLIENT_PASSWORD");
  // An empty user works anonymously, whatever the file says.
  r = sessions({"-u", ""}, env);
  EXPECT_NE(r.err.find("Anonymous use is not permitted."), std::string::npos) << r.err;
  // The password file is the configured account's on the configured server: it
  // goes to no other, so the client has to ask, and cannot without a terminal.
  for (const std::vector<std::string>& other : {std::vector<std::string>{"-u", "bob"}, {"-H", "localhost"}}) {
    r = sessions(other, env);
    EXPECT_EQ(r.exitCode, 1) << other[1];
    EXPECT_NE(r.err.find("a password is needed"), std::string::npos) << other[1] << ": " << r.err;
  }

  // Files that others may read or change are refused before anything is sent.
  struct Refused {
    mode_t configMode;
    mode_t passwordMode;
    const char* message;
  } refused[] = {
      {0644, 0600, "names a password file and is readable by others (mode 0644)"},
      {0620, 0600, "may be changed by others (mode 0620"},
      {0600, 0644, "is open to others (mode 0644"},
  };
  for (const Refused& c : refused) {
    chmod(password.c_str(), c.passwordMode);
    env["XDG_CONFIG_HOME"] = writeClientConfig(config, c.configMode);
    r = sessions({}, env);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Without a password file the file may be read by all; the password comes from
  // the environment.
  env["XDG_CONFIG_HOME"] = writeClientConfig("host=127.0.0.1\nport=" + port + "\nuser=alice\n", 0644);
  env["TRVCLIENT_PASSWORD"] = kPassword;
  r = sessions({}, env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "mine\n");
  env["XDG_CONFIG_HOME"] = writeClientConfig("host=127.0.0.1\nprot=1\n", 0600);
  r = sessions({}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("config line 2: unknown key prot"), std::string::npos) << r.err;
}

TEST_F(ClientShellTest, JsonOutputReadsBackWithTheSameFigures) {
  startServer();
  std::string tree = inst_.root + "/upload/json";
  fs::create_directories(tree);
  writeBytes(tree + "/a.txt", "12345", 0644, 1);
  writeBytes(tree + "/b.txt", "", 0644, 1);
  const std::string utf8 = "caf\xc3\xa9 \"quoted\" \\ \xf0\x9f\x8e\xb5";
  ASSERT_EQ(client(asAlice({"upload", "-s", utf8, tree})).exitCode, 0);
  ASSERT_EQ(client(asAlice({"upload", "-s", "latin1 \xe9", tree})).exitCode, 0);
  fs::create_directories(inst_.exportDir + "/dir");
  writeBytes(inst_.exportDir + "/dir/r\xc3\xa9sum\xc3\xa9 100%.txt", "abc", 0644, 1);
  if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + inst_.exportDir + "/dir/tone.wav' synth 2 sine 440 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "sox cannot make a test tone";
  }

  auto json = [&](const std::vector<std::string>& args, int exitCode = 0) {
    ClientRunner::Result r = client(asAlice(args));
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    Json document = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << r.out;
    return document;
  };
  Json sessions = json({"sessions", "-l", "--json"});
  ASSERT_TRUE(sessions["sessions"].is_array()) << sessions;
  std::map<std::string, Json> byName;
  for (const Json& s : sessions["sessions"]) byName[s["name"].get<std::string>()] = s;
  EXPECT_EQ(byName.at(utf8), (Json{{"name", utf8}, {"files", 2}, {"tracks", 1}}));
  // A name that is not UTF-8 cannot be JSON text as it is.
  EXPECT_EQ(byName.count("latin1 \xef\xbf\xbd"), 1u) << sessions;
  EXPECT_EQ(json({"sessions", "--json"})["sessions"][0].size(), 1u) << "the counts come with -l only";
  EXPECT_EQ(json({"info", "--json", utf8}), (Json{{"name", utf8}, {"files", 2}, {"tracks", 1}}));

  Json list = json({"ls", "--json", "dir"});
  EXPECT_EQ(list["path"], "dir");
  ASSERT_EQ(list["entries"].size(), 2u) << list;
  std::map<std::string, Json> entries;
  for (const Json& e : list["entries"]) entries[e["name"].get<std::string>()] = e;
  EXPECT_EQ(entries.at("r\xc3\xa9sum\xc3\xa9 100%.txt"),
            (Json{{"name", "r\xc3\xa9sum\xc3\xa9 100%.txt"}, {"type", "file"}, {"size", 3}}));
  EXPECT_EQ(entries.at("tone.wav")["audio"], "WAV");
  EXPECT_EQ(entries.at("tone.wav")["seconds"], 2);
  Json root = json({"ls", "--json"});
  EXPECT_EQ(root["entries"][0]["type"], "directory") << root;
  EXPECT_EQ(json({"stat", "--json", "dir/tone.wav"})["seconds"], 2);
  EXPECT_EQ(json({"stat", "--json", "dir"})["type"], "directory");
  // A refusal keeps its exit status and prints no document.
  ClientRunner::Result r = client(asAlice({"stat", "--json", "missing"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");

  // The status document as the server sends it, members and values alike.
  Json status = json({"status", "--json"});
  Json served = Json::parse(StatusRequest::get("127.0.0.1", inst_.port, "/status.json", 30));
  served["server"].erase("time");
  status["server"].erase("time");
  EXPECT_EQ(status, served);
  EXPECT_EQ(status["connections"]["max"], 10);
}

TEST_F(ClientShellTest, UploadShowsItsBarOnlyWhenStandardErrorIsATerminal) {
  startServer();
  std::string tree = inst_.root + "/upload/bar";
  fs::create_directories(tree);
  writeBytes(tree + "/one.bin", randomBytes(1 << 20, 8), 0644, 1);

  TerminalClient shown(asAlice({"upload", "-s", "bar", tree}));
  EXPECT_EQ(shown.finish(), 0) << shown.output();
  EXPECT_NE(shown.output().find("\r"), std::string::npos) << shown.output();
  EXPECT_NE(shown.output().find("1.0 MiB of 1.0 MiB"), std::string::npos) << shown.output();
  EXPECT_NE(shown.output().find("TRVclient: sent 1 files"), std::string::npos) << shown.output();

  // Standard error in a file, the rest on the terminal: the notes that -v asks
  // for, and neither a bar nor anything drawn over.
  std::string errors = inst_.root + "/upload/errors";
  for (bool verbose : {false, true}) {
    std::vector<std::string> args = {"upload", "-s", "bar", "--replace", tree};
    if (verbose) args.insert(args.begin(), "-v");
    TerminalClient hidden(asAlice(args), {}, errors);
    EXPECT_EQ(hidden.finish(), 0) << hidden.output();
    EXPECT_EQ(hidden.output(), "");
    std::string text = fileContents(errors);
    EXPECT_EQ(text.find_first_of("\r\033"), std::string::npos) << text;
    EXPECT_EQ(text.find("MiB of"), std::string::npos) << text;
    EXPECT_EQ(text.find("TRVclient: sent 1 files") != std::string::npos, verbose) << text;
  }
}

TEST_F(ClientShellTest, BashCompletesCommandsOptionsAndTheSessionsOnTheServer) {
  startServer();
  std::string tree = inst_.root + "/upload/c";
  fs::create_directories(tree);
  writeBytes(tree + "/f", "x", 0644, 1);
  for (const char* name : {"my photos", "music", "notes"}) ASSERT_EQ(client(asAlice({"upload", "-s", name, tree})).exitCode, 0);

  // Installed as cmake --install installs it, and found where bash-completion looks.
  std::string prefix = inst_.root + "/usr";
  std::string install = std::string("'") + TRV_CMAKE_COMMAND + "' --install '" + fs::path(TestInstallation::buildBinDir()).parent_path().string() +
                        "' --component bash-completion --prefix '" + prefix + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  ASSERT_TRUE(fs::is_regular_file(prefix + "/share/bash-completion/completions/TRVclient"));

  std::string server = "-H 127.0.0.1 -p " + std::to_string(inst_.port) + " -u alice";
  std::string script = inst_.writeFile("completion.sh", R"(
source /usr/share/bash-completion/bash_completion
_completion_loader TRVclient
complete -p TRVclient
# What a TAB after the words given offers, one line.
offers() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
  _TRVclient
  printf '%s
' "${COMPREPLY[@]}" | sort | paste -sd ' '
}
offers TRVclient s
offers TRVclient -H srv --
offers TRVclient blank --medium D
offers TRVclient )" + server + R"( burn ''
offers TRVclient )" + server + R"( upload -s m
offers TRVclient )" + server + R"( info 'my\ p'
offers TRVclient )" + server + R"( upload -C )" + tree + R"( ''
TRVCLIENT_PASSWORD= offers TRVclient )" + server + R"( burn ''
)");
  // A clean environment: only what the scripted shell is given.
  std::string command = "env -i HOME='" + inst_.root + "' PATH='" + TestInstallation::buildBinDir() +
                        ":/usr/bin:/bin' XDG_DATA_DIRS='" + prefix + "/share' XDG_CONFIG_HOME=/dev/null " +
                        "TRVCLIENT_PASSWORD='" + kPassword + "' bash '" + script + "' 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out,
            "complete -F _TRVclient TRVclient\n"
            "sessions stat status\n"
            "--help --host --no-door --password-file --port --quiet --timeout --user --verbose --version\n"
            "DVD+R DVD+RW DVD-R DVD-RW\n"
            "music my\\ photos notes\n"
            "music my\\ photos\n"
            "my\\ photos\n"
            "f\n"
            // No password: the client cannot ask without a terminal, and offers nothing.
            "\n");
}

}  // namespace
