// UploadState: the open session, the temporary one and the project file.
#include "server/UploadState.h"

#include "lang/Exception.h"
#include "lang/Log.h"
#include "store/Session.h"
#include "server/ServerSupport.h"

// Keeps what a connection carries from one command to the next: at most one open session with its
// opening time, the name of a session to remove at the end, and the file of a project being
// recorded. end() lets go of all of it.
UploadState::UploadState() = default;

UploadState::~UploadState() = default;

Session& UploadState::session() {
  if (!session_) throw new Exception("no open session");
  return *session_;
}

void UploadState::open(std::unique_ptr<Session> session) {
  session_ = std::move(session);
  openTime_ = time(nullptr);
}

void UploadState::close() { session_.reset(); }

bool UploadState::view(BurnConnection::SessionView* view) {
  if (!session_) return false;
  view->name = session_->id();
  view->dir = session_->dir();
  view->tracks.clear();
  for (const char* track = session_->firstTrack(); track != nullptr; track = session_->nextTrack()) {
    view->tracks.emplace_back(track);
  }
  view->openTime = openTime_;
  return true;
}

// The session is closed before the store is asked to remove one, as both may be the same. A thrown
// Exception is logged, and the clearing below still runs.
void UploadState::end() {
  try {
    session_.reset();
    if (!temporarySession_.empty()) removeStoredSession(temporarySession_);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kError, String::tmp.append("exception: ")->append(owned->message));
  }
  temporarySession_.clear();
  project_.reset();
}

bool UploadState::startProject(const std::string& path) {
  project_.reset(std::fopen(path.c_str(), "w"));
  return project_ != nullptr;
}

// Needs a started project; the flush pushes every line out at once.
void UploadState::record(const char* line) {
  std::fputs(line, project_.get());
  std::fputc('\n', project_.get());
  std::fflush(project_.get());
}
