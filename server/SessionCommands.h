// SessionCommands: the commands of upload sessions and files: opening and closing
// sessions, uploads of files and tracks, links to the server's files, listings of
// the export directory, directories and removals, and projects.
#pragma once

#include <string>

#include "server/Arguments.h"

class Client;
class ClientInput;
struct Options;
class ReplyChannel;
class Server;
class UploadState;

// Each command reads its words from the arguments and sends its own final reply;
// errors are thrown as Exceptions with the protocol's texts. An upload that fails
// before its bytes are read skips them, so that the next line is read where the
// client put it. The parts it works on are the connection's and outlive the group;
// the connection itself is asked for the upload steps its class replaces and is the
// requester of the store's sessions.
class SessionCommands {
 public:
  SessionCommands(Server& connection, const Arguments& arguments, ReplyChannel& replies, Client& client,
                  UploadState& uploads, ClientInput& input, Options& options)
      : connection_(connection),
        arguments_(arguments),
        replies_(replies),
        client_(client),
        uploads_(uploads),
        input_(input),
        options_(options) {}
  SessionCommands(const SessionCommands&) = delete;
  SessionCommands& operator=(const SessionCommands&) = delete;

  // Sessions.
  void newSession() { openSession(true); }
  void openSession() { openSession(false); }
  void closeSession();
  void getSessionInfo();
  void listSessions();

  // Uploads.
  void putFile();
  void putFileStart();
  void putFileContinue();
  void putFileEnd();
  void putTrack();
  void mkdir();
  void remove();

  // The server's files.
  void linkFile();
  void linkTrack();
  void list();
  void stat();

  // Projects.
  void saveProject();
  void loadProject();
  void listProjects();

  // The text of the export directory for `path`.
  static std::string exportPath(const std::string& path);

 private:
  void openSession(bool fresh);
  // The HINT line of "list" and "stat" for `path`, with `name` for "list".
  void sendListLine(const std::string& path, const std::string* name);

  Server& connection_;
  const Arguments& arguments_;
  ReplyChannel& replies_;
  Client& client_;
  UploadState& uploads_;
  ClientInput& input_;
  Options& options_;
};
