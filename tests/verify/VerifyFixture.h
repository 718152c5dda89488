// VerifyFixture: simulated drives holding sessions made by the real mkisofs, and
// runs of TRVverify and TRVverify-dummy on them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/SimDrive.h"
#include "support/ProgramRunner.h"
#include "support/TempDir.h"

class VerifyFixture : public ::testing::Test {
 public:
  TempDir root_{"/tmp/trv-verify-", 0755};
  std::string work = root_.path();
  std::string simDir = work + "/sim";
  std::map<std::string, std::string> env{{"TRVsimulationDir", simDir}};

  ProgramResult run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {programPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env);
  }
  ProgramResult dummy(const std::vector<std::string>& args) { return run("TRVverify-dummy", args); }

  // Makes the simulated drive `name` with TRVsimctl (the first drive is /dev/scd0).
  void addDrive(const std::string& name, const std::string& kind = "cdwriter") {
    ProgramResult r = run("TRVsimctl", {"add", name, kind});
    ASSERT_EQ(r.status, 0) << r.output;
  }
  ProgramResult simctl(const std::vector<std::string>& args) { return run("TRVsimctl", args); }

  // A directory below the work directory holding `files` (relative path -> content;
  // a path ending in "/" is an empty directory).
  std::string makeTree(const std::string& name, const std::map<std::string, std::string>& files) {
    std::string dir = work + "/" + name;
    std::filesystem::create_directories(dir);
    for (const auto& [path, content] : files) {
      std::filesystem::path p = std::filesystem::path(dir) / path;
      if (!path.empty() && path.back() == '/') {
        std::filesystem::create_directories(p);
        continue;
      }
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << content;
    }
    return dir;
  }

  // Runs the real mkisofs in `tree` as the server does, with `flavour` options.
  std::string mkisofs(const std::string& tree, const std::vector<std::string>& flavour, const std::string& image,
                      const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", tree, "mkisofs", "-quiet"};
    argv.insert(argv.end(), flavour.begin(), flavour.end());
    argv.insert(argv.end(), {"-follow-links", "-full-iso9660-filenames"});
    argv.insert(argv.end(), more.begin(), more.end());
    argv.insert(argv.end(), {"-o", image, "."});
    ProgramResult r = runProgram(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    return image;
  }

  std::string driveDir(const std::string& name) const { return simDir + "/" + name; }

  // Writes `image` as a new session of the disc in drive `name`, where the next
  // session starts (block 0 on a blank disc), and records its track.
  int64_t writeSession(const std::string& name, const std::string& image) {
    std::unique_ptr<SimDrive> drive = SimDrive::load(driveDir(name));
    int64_t start = drive->nextWritable();
    int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(image));
    std::ifstream in(image, std::ios::binary);
    std::fstream out(drive->mediumPath(), std::ios::in | std::ios::out | std::ios::binary);
    if (!out) out.open(drive->mediumPath(), std::ios::out | std::ios::binary);
    out.seekp(start * 2048);
    out << in.rdbuf();
    SimTrack track;
    track.session = drive->sessionCount() + 1;
    track.start = start;
    track.length = (bytes + 2047) / 2048;
    drive->addTrack(track);
    drive->save();
    return start;
  }

  static void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  static std::vector<std::string> errorLines(const std::string& text) {
    std::vector<std::string> result;
    for (const std::string& line : lines(text))
      if (line.rfind("error:", 0) == 0) result.push_back(line);
    return result;
  }
};
