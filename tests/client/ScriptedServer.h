// ScriptedServer: a writer-protocol server on 127.0.0.1 that plays given scripts.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

class ScriptedServer {
 public:
  using Script = std::function<void(int fd)>;

  // Serves the scripts, one per accepted connection, in a thread of its own.
  explicit ScriptedServer(std::vector<Script> scripts);
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  // Stops accepting and waits for the running script to end.
  ~ScriptedServer();

  int port() const { return port_; }

  // The client may hang up in the middle, which is what some scripts test.
  static void say(int fd, const std::string& text);
  // Reads one line (without its line feed); empty at the end.
  static std::string hear(int fd);
  // Hears the door request, greets, and answers OK to every line until one whose
  // first word is `word`; returns the lines heard, that one last.
  static std::vector<std::string> greetAndAnswerUntil(int fd, const std::string& word);

  // The greeting of a server that allows anonymous use.
  static const char kGreeting[];

 private:
  std::vector<Script> scripts_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};
