// ServerPro: the connection class the server creates, with the local-file shortcut.
#include "server/ServerPro.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "burn/MediumInspection.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/ServerSupport.h"
#include "store/Session.h"

String* ServerPro::makePreparer(String* text) {
  TmpString owned(text);
  String* preparer = String::tmp.append("");
  if (options.writeKey.length() > 0) preparer->append("Key: ")->append(options.writeKey)->append(", ");
  preparer->append(*owned);
  return preparer;
}

void ServerPro::readTOC() { MediumInspection::readTOC(*this, true); }

bool ServerPro::isMediumOK() { return MediumInspection::isMediumOKPro(*this); }

ServerPro::~ServerPro() {
  endShortcut();
  theLog().write(Log::kDetail, "~ServerPro()");
}

void ServerPro::endShortcut() {
  localFile_.reset();
  shortcut_ = Shortcut::kNone;
  // Swapping with an empty vector releases the memory, up to 1 MiB, which clear() would keep. The
  // bytes are lost, so a caller that still needs them must take them out first, as storeBuffered
  // does.
  std::vector<char>().swap(buffered_);
}

void ServerPro::uploadStart(const char* path, const char* localPath) {
  endShortcut();
  if (localPath != nullptr && client().peerName().equals("127.0.0.1")) {
    std::string local = localPath;
    while (local.size() > 1 && local.back() == '/') local.pop_back();
    struct stat st = {};
    // The type is checked before the open, because opening a named pipe could block the
    // connection.
    if (::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) localFile_.reset(std::fopen(local.c_str(), "rb"));
    if (localFile_) {
      shortcut_ = Shortcut::kComparing;
      uploadName_ = path;
      localPath_ = local;
      localSize_ = st.st_size;
      replyOK("file created");
      return;
    }
  }
  Server::uploadStart(path, localPath);
}

void ServerPro::storeBuffered() {
  std::vector<char> pending;
  // The bytes are moved out and the state is set to kNone before the session is called, so an
  // exception from the session leaves no half-finished comparison behind.
  pending.swap(buffered_);
  localFile_.reset();
  shortcut_ = Shortcut::kNone;
  uploads().session().putFileStart(uploadName_.c_str());
  if (!pending.empty()) uploads().session().putFileContinue(pending.data(), static_cast<int32_t>(pending.size()));
}

void ServerPro::storeWithTheRest(int64_t rest) {
  try {
    storeBuffered();
  } catch (Exception*) {
    input().skip(rest);  // the client sends them anyway: keep in step
    throw;
  }
  // This call also answers the client, so it is needed even when `rest` is 0.
  Server::uploadContinue(rest);
}

void ServerPro::uploadContinue(int64_t size) {
  if (shortcut_ == Shortcut::kLinked) {
    input().skip(size);
    replyOK("file linked");
    return;
  }
  if (shortcut_ != Shortcut::kComparing) {
    Server::uploadContinue(size);
    return;
  }
  // Takes no more than is missing to kCompareBytes. With 600000 bytes buffered and a piece of
  // 700000, `want` is 448576 and `rest` becomes 251424.
  int64_t want = std::min<int64_t>(size, kCompareBytes - static_cast<int64_t>(buffered_.size()));
  size_t start = buffered_.size();
  buffered_.resize(start + static_cast<size_t>(want));
  size_t got = std::fread(buffered_.data() + start, 1, static_cast<size_t>(want), input().stream());
  buffered_.resize(start + got);
  int64_t rest = size - static_cast<int64_t>(got);
  if (static_cast<int64_t>(got) < want) {
    // The client ended before it sent what it announced.
    endShortcut();
    throw new Exception("unexpected end of inStream");
  }
  std::vector<char> local(got);
  // The local file's read position moves along with buffered_, so both sides are at the same
  // offset. A local file that ends early gives a smaller localGot and counts as a mismatch.
  size_t localGot = got > 0 ? std::fread(local.data(), 1, got, localFile_.get()) : 0;
  bool matches = localGot == got && std::memcmp(local.data(), buffered_.data() + start, got) == 0;
  if (!matches) {
    theLog().write(Log::kRequest, String::tmp.append(localPath_)->append(" does not match"));
    storeWithTheRest(rest);
    return;
  }
  if (static_cast<int64_t>(buffered_.size()) < kCompareBytes) {
    replyOK("file continued");
    return;
  }
  // A client that proved only the first MiB may not have the rest: the server links
  // with its own rights, so it does so only for files that anybody here may read.
  if (!readableByEverybody(localPath_.c_str())) {
    storeWithTheRest(rest);
    return;
  }
  // The rest is read before linking, so the input is in step even if linkFile throws.
  input().skip(rest);
  std::string local_path = localPath_;
  endShortcut();
  // This must follow endShortcut, which sets kNone. It makes later pieces be skipped and uploadEnd
  // answer without touching the session.
  shortcut_ = Shortcut::kLinked;
  uploads().session().linkFile(local_path.c_str(), uploadName_.c_str());
  replyOK("file linked");
}

void ServerPro::uploadEnd(int32_t mode, int64_t time) {
  if (shortcut_ == Shortcut::kLinked) {
    shortcut_ = Shortcut::kNone;
    replyOK("file closed");
    return;
  }
  if (shortcut_ == Shortcut::kComparing) {
    // Everything matched and the client sent the whole file: link it, unless the local
    // file has grown beyond what was sent.
    if (static_cast<int64_t>(buffered_.size()) == localSize_) {
      std::string local_path = localPath_;
      endShortcut();
      uploads().session().linkFile(local_path.c_str(), uploadName_.c_str());
      replyOK("file closed");
      return;
    }
    theLog().write(Log::kRequest, String::tmp.append(localPath_)->append(" does not match"));
    // This starts the file in the session, so that the common uploadEnd below has a file to close.
    storeBuffered();
  }
  Server::uploadEnd(mode, time);
}
