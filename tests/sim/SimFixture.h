// SimFixture: a throw-away simulation directory and short ways to run the tools on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lang/LineReader.h"
#include "support/FileContents.h"
#include "support/ProgramRunner.h"
#include "support/TempDir.h"

// Gives each test its own temporary directory and an environment that points the tools at a
// simulation inside it. SetUp fills that environment before the test body runs, and simctl,
// cdrecord and shell all pass it on, so tools run one after another in a test share the same
// simulation directory. The static helpers split tool output into lines and handle plain files
// without touching that state.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(work);
    env["TRVsimulationDir"] = simDir;
  }

  ProgramResult tool(const std::string& name, const std::vector<std::string>& args, const std::string& stdinPath = "",
                     int timeout = 60) {
    std::vector<std::string> argv = {programPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env, stdinPath, timeout);
  }
  ProgramResult simctl(const std::vector<std::string>& args) { return tool("TRVsimctl", args); }
  ProgramResult cdrecord(const std::vector<std::string>& args, const std::string& stdinPath = "") {
    return tool("cdrecord-dummy", args, stdinPath);
  }
  ProgramResult shell(const std::string& command) { return runShell(command, env); }

  // Sets up with TRVsimctl and stops the test when that fails.
  void ctl(const std::vector<std::string>& args) {
    ProgramResult r = simctl(args);
    // ASSERT_EQ leaves the enclosing function with a bare return, so it compiles only where the
    // return type is void; makeImage returns a path and uses EXPECT_EQ, which records the failure
    // and goes on.
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // A directory of `files` (name -> content) turned into an ISO image by the real mkisofs.
  std::string makeImage(const std::string& name, const std::map<std::string, std::string>& files,
                        const std::string& preparer = "") {
    std::string dir = work + "/" + name + ".d";
    std::filesystem::create_directories(dir);
    // Files left by an earlier call with the same name stay in dir and end up in the new image
    // too.
    for (const auto& [file, content] : files) writeFile(dir + "/" + file, content);
    std::string image = work + "/" + name + ".iso";
    std::vector<std::string> argv = {"mkisofs", "-quiet", "-R", "-o", image};
    if (!preparer.empty()) argv.insert(argv.end(), {"-p", preparer});
    argv.push_back(dir);
    ProgramResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    return image;
  }

public:
  static void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content has left its buffer
    // before a tool opens the file.
    std::ofstream(path, std::ios::binary) << content;
  }
  static int64_t fileSize(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    // -1 keeps a missing file apart from an empty one, which gives 0.
    return ec ? -1 : static_cast<int64_t>(n);
  }

  // Output lines as the server reads them (LineReader): split at newlines and at
  // the carriage returns and backspaces with which progress figures rewrite themselves.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    // The reader below works on the descriptor, not the stdio stream: fflush hands over the
    // buffered bytes and fseek takes the offset back to the start, without which it would begin at
    // the end of the text.
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0 ||
        std::fseek(file.get(), 0, SEEK_SET) != 0)
      return result;
    LineReader reader(fileno(file.get()));
    while (const char* line = reader.readLine(0))
      if (*line != '\0') result.push_back(line);
    return result;
  }
  static std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& l : lines(text))
      if (l.rfind(prefix, 0) == 0) result.push_back(l);
    return result;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

protected:
  // The "track" lines of TRVsimctl sessions.
  std::vector<std::string> trackLines(const std::string& drive) {
    return linesStartingWith(simctl({"sessions", drive}).output, "track ");
  }

  std::string mediumOf(const std::string& drive) { return simDir + "/" + drive + "/medium"; }

  // Members are initialized in order of declaration, so temp_ has to come before root, and root
  // before simDir and work.
  TempDir temp_{"/tmp/trvsim-test-"};
  std::string root = temp_.path(), simDir = root + "/sim", work = root + "/work";
  std::map<std::string, std::string> env;
};
