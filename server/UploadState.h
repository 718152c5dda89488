// UploadState: the upload session a writer-protocol connection has open, the
// session that goes when the connection ends, and the project being recorded.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "burn/BurnConnection.h"
#include "lang/CFile.h"

class Session;

// Used by the connection's own thread only.
class UploadState {
 public:
  UploadState();
  UploadState(const UploadState&) = delete;
  UploadState& operator=(const UploadState&) = delete;
  ~UploadState();

  // The open session; "no open session" when there is none.
  Session& session();
  bool hasSession() const { return session_ != nullptr; }
  // Makes `session`, opened after close(), the open one and remembers when.
  void open(std::unique_ptr<Session> session);
  // Closes the open session, if any.
  void close();
  // The open session as a job reads it; false when there is none.
  bool view(BurnConnection::SessionView* view);

  // The session the store removes when it is no longer used: the connection's
  // session without a name or of a client that did not log in. "" when none.
  const std::string& temporarySession() const { return temporarySession_; }
  void setTemporarySession(const std::string& dirName) { temporarySession_ = dirName; }
  // Closes the session and hands the temporary one to the store; the connection ends.
  void end();

  // The project being recorded: its recordable lines go to it instead of running.
  bool recording() const { return project_ != nullptr; }
  // Replaces the project being recorded by the file `path`; false when it cannot be
  // opened for writing.
  bool startProject(const std::string& path);
  // Appends `line` and a newline.
  void record(const char* line);
  void stopProject() { project_.reset(); }

 private:
  std::unique_ptr<Session> session_;
  time_t openTime_ = 0;
  std::string temporarySession_;
  CFile project_;
};
