// Server: one writer-protocol connection: its state, the greeting, the command loop
// and the reply lines every command and job writes.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "burn/BurnConnection.h"
#include "burn/Shutdown.h"
#include "lang/String.h"
#include "server/CommandLine.h"
#include "server/ServerSupport.h"

struct ConnectionSlot;
class Queue;
class Session;
class Socket;

// The class actually created is ServerPro; this base holds everything that does not
// depend on DVD writing or on the local-file shortcut. A connection object is used by
// its own thread only, apart from the process-wide counters below.
class Server : public BurnConnection {
 public:
  static constexpr int32_t kLineSize = 1024;

  // `socket` must outlive the connection object; its descriptor stays the socket's.
  explicit Server(Socket& socket);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() override;

  // May a DVD medium be requested? Throws when not; CD media are never asked about.
  virtual void checkMedium(const char* medium);
  // The three steps of a file sent in pieces: "putFileContinue", "putFileEnd",
  // "putFileStart". Each sends the command's final reply itself.
  virtual void uploadContinue(int64_t size);
  virtual void uploadEnd(int32_t mode, int64_t time);
  virtual void uploadStart(const char* path, const char* localPath);
  // The HINT lines of the greeting that tell a client what this server offers.
  virtual void sendFeatureHints();

  // The greeting, then one command after another until the client leaves.
  void run();
  // Reads and executes one command line.
  void readCommand();
  // Executes `line` as if the client had sent it (no control characters in it).
  void execute(const char* line);

  // Final replies; each command answers once. A format is never outside text.
  [[gnu::format(printf, 2, 3)]] void replyOK(const char* format, ...) override;
  void replyError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Takes ownership of `text`.
  void replyError(String* text);
  // Informational lines ("INFO", "HINT", "CDRECORD", "MKISOFS", "TRVverify").
  [[gnu::format(printf, 3, 4)]] void sendLine(const char* word, const char* format, ...) override;
  // Takes ownership of `text`.
  void sendLine(const char* word, String* text);
  // A numbered line; below level 10 it is logged at that level too. Takes `text`.
  void sendNumbered(int32_t number, String* text, int32_t level) override;
  // A new trace file path for the next job of this connection; the caller owns it.
  String* nextTraceFileName() override;
  // Lets a waiting job hear the client: with `inputWaiting` reads the client's line
  // and acts on the accepting commands; non-zero when the wait must end.
  int filterCancel(bool inputWaiting) override;
  bool inputReadable(int32_t seconds) override;
  bool cancelRequested() override;
  bool sessionView(SessionView* view) override;
  time_t connectTime() const override { return startTime; }

  // Requester
  int32_t requestNumber() const override { return number; }
  int waitForService(Queue& queue, int32_t maxRank, int32_t key) override;
  const char* requesterUser() const override { return user.c_str(); }
  const char* requesterHost() const override { return peerName.toCString(); }

  // Reloads the configuration now when no writer-protocol connection exists, else
  // once the last one has ended.
  static void requestReload();
  // Called from a signal handler that ends the current thread without unwinding:
  // marks the connection it serves, if any, as ended. Async-signal-safe.
  static void threadEnding();
  // Gives back the places of connections marked by threadEnding (count, and the
  // pending reload when none is left) and shuts their sockets down.
  static void reclaimEndedConnections();
  // Number of existing connection objects.
  static int32_t connectionCount();
  // True while a reload waits for the last connection.
  static bool reloadIsPending();

  // The fields other parts of the connection's work read and write.
  int32_t number = 0;
  time_t startTime = 0;
  time_t lastCommandTime = 0;
  int fd = -1;
  FILE* inStream = nullptr;  // owned; over a duplicate of fd
  char line[kLineSize] = {};
  int32_t jobCount = 0;
  int64_t bytesAnnounced = 0;
  int32_t openCommands = 0;
  bool pendingLine = false;
  String peerName{"unknown"};
  std::string systemName = "unknown";
  std::string systemVersion = "unknown";
  std::string clientUserId = "unknown";
  std::string clientUserName = "unknown";
  std::string user = "unknown";
  std::string passwordHash = "unknown";
  bool showCdrecord = false;
  bool showMkisofs = false;
  std::unique_ptr<Session> session;
  std::string tempSessionName;  // "" when none
  FILE* projectFile = nullptr;  // owned
  bool quit = false;

 protected:
  bool loggedIn() const { return passwordHash != "unknown"; }
  // Reads `count` bytes of the client's input and drops them.
  void skipInput(int64_t count);
  // Leads back to the text of the export directory for `path`.
  static std::string exportPath(const std::string& path);
  void closeSession();

 private:
  using Handler = void (Server::*)();
  struct CommandEntry;
  static const CommandEntry* findCommand(const std::string& word);

  void greet();
  // How long the client may now stay without a command: a connection that has not
  // logged in and holds no session keeps its place for anonymousIdleSeconds only.
  int32_t idleLimitMs() const;
  // Ends the command loop for the reason the line reader gave, logging it.
  void endOfInput(LineRead why, int32_t idleMs);
  void vreply(const char* word, const char* format, va_list args);
  void writeLine(const std::string& text);
  void dispatch(const char* rawLine);
  void hidePassword();
  void closeProject();
  void saveLineDump();
  void writeConnectionRecord();
  void checkPath(const std::string& path) const;
  // checkPath for a name that goes on the disc, which may hold no control character.
  void checkDiscName(const std::string& path) const;
  // Announced sizes are whole decimal numbers from 0 up; else "missing or invalid argument".
  int64_t sizeArgument(int32_t index) const;
  int64_t decimalArgument(int32_t index) const;
  int32_t modeArgument(int32_t index) const;
  void openSessionCommand(bool fresh);
  // A key or volume id from its argument word as the command line decoded it: decoded
  // once more and cut to Options::kMaxKeyLength.
  String optionText(const std::string& word) const;
  void sendListLine(const std::string& path, const std::string* name);

  // Commands. Each reads its words from `words_` and sends its own final reply.
  void cmdBlank();
  void cmdBurnCopy();
  void cmdBurnSession();
  void cmdCountOnly();
  void cmdChangePassword();
  void cmdNothing();
  void cmdCloseSession();
  void cmdGetSessionInfo();
  void cmdLinkFile();
  void cmdLinkTrack();
  void cmdList();
  void cmdListProjects();
  void cmdListSessions();
  void cmdLoadProject();
  void cmdLogin();
  void cmdMkdir();
  void cmdNewAccount();
  void cmdNewSession();
  void cmdOpenSession();
  void cmdPutFile();
  void cmdPutFileContinue();
  void cmdPutFileEnd();
  void cmdPutFileStart();
  void cmdPutTrack();
  void cmdQuit();
  void cmdRemove();
  void cmdSaveProject();
  void cmdStat();
  void cmdSystem();
  void cmdUser();
  // Option commands.
  void cmdResetOptions();
  void cmdSetFlag();
  void cmdSetShowCdrecord();
  void cmdSetShowMkisofs();
  void cmdSetWaitForEmptyCD();
  void cmdSetProtocol();
  void cmdSetCopies();
  void cmdSetSpeed();
  void cmdSetVerify();
  void cmdSetMedium();
  void cmdSetVolumeID();
  void cmdSetWriteProtection();
  void cmdSetAcceptKey();
  void cmdSetBootImage();

  // Unknown commands are dumped to the log directory at most this often per connection.
  static constexpr int32_t kLineDumpsPerConnection = 3;

  CommandLine words_;
  // The end of the last command that did something; no-ops, unknown and refused
  // lines leave it, so that they cannot hold a place.
  std::chrono::steady_clock::time_point lastActivity_;
  bool realCommand_ = false;  // set by dispatch for the command being run
  std::string commandWord_;  // as the client wrote it
  bool writeStalled_ = false;
  int32_t lineDumps_ = 0;
  int32_t loginFailures_ = 0;  // since the last successful login
  std::unique_ptr<Shutdown::Job> runningJob_;  // while a job command runs, its reply included
  ConnectionSlot* slot_ = nullptr;
  ConnectionSlot* outerSlot_ = nullptr;  // of a connection this thread served before
};
