// Uploader: sends an upload plan into a session, keeping several commands on the way.
#include "client/Uploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "client/Interrupted.h"
#include "client/NameCodec.h"
#include "client/ServerRefusal.h"
#include "client/WriterConnection.h"
#include "lang/Exception.h"
#include "lang/Fd.h"
#include "lang/FileUtil.h"

namespace {

// Commands on the way before the client waits for an answer: enough to hide the
// round trip for many small files, few enough that the server's answers can never
// fill the socket buffers while it waits for the client to read.
constexpr size_t kWindow = 64;
// The largest piece of one file or track; the server's sizes are signed 32-bit.
constexpr uint64_t kPiece = 1ULL << 30;
constexpr size_t kChunk = 256 * 1024;

std::string octal(mode_t mode) {
  char text[16];
  snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The server keeps times as signed 32-bit seconds.
std::string timeWord(int64_t t) {
  t = std::clamp<int64_t>(t, INT32_MIN, INT32_MAX);
  return std::to_string(t);
}

std::string describe(const UploadPlan::Item& item) {
  return NameCodec::printable(item.kind == UploadPlan::Item::Kind::kTrack ? item.localPath : item.remotePath);
}

}  // namespace

Uploader::Uploader(WriterConnection& connection, ProgressMeter& meter) : connection_(connection), meter_(meter) {}

std::vector<std::string> Uploader::commandLines(const UploadPlan::Item& item, uint64_t size,
                                                std::vector<uint64_t>* pieces) {
  std::vector<std::string> lines;
  std::vector<uint64_t> bytes;
  using Kind = UploadPlan::Item::Kind;
  std::string name = NameCodec::encodeArgument(item.remotePath);
  switch (item.kind) {
    case Kind::kDirectory:
      lines.push_back("mkdir " + name + " " + octal(item.mode) + " " + timeWord(item.mtime));
      bytes.push_back(0);
      break;
    case Kind::kFile:
      if (size <= INT32_MAX) {
        lines.push_back("putFile " + name + " " + std::to_string(size) + " " + octal(item.mode) + " " +
                        timeWord(item.mtime));
        bytes.push_back(size);
      } else {
        lines.push_back("putFileStart " + name);
        bytes.push_back(0);
        for (uint64_t left = size; left > 0;) {
          uint64_t piece = std::min(left, kPiece);
          lines.push_back("putFileContinue " + std::to_string(piece));
          bytes.push_back(piece);
          left -= piece;
        }
        lines.push_back("putFileEnd " + octal(item.mode) + " " + timeWord(item.mtime));
        bytes.push_back(0);
      }
      break;
    case Kind::kTrack: {
      std::string type = item.trackType;
      uint64_t left = size;
      do {
        uint64_t piece = std::min(left, kPiece);
        lines.push_back("putTrack " + type + " " + std::to_string(piece));
        bytes.push_back(piece);
        left -= piece;
        type = "continue";
      } while (left > 0);
      break;
    }
  }
  if (pieces != nullptr) *pieces = std::move(bytes);
  return lines;
}

size_t Uploader::longestLine(const UploadPlan::Item& item) {
  // The longest size and time words there can be.
  UploadPlan::Item widest = item;
  widest.mtime = INT32_MIN;
  widest.mode = 07777;
  size_t longest = 0;
  for (const std::string& line : commandLines(widest, INT32_MAX, nullptr)) longest = std::max(longest, line.size());
  for (const std::string& line : commandLines(widest, uint64_t{INT32_MAX} + 1, nullptr)) {
    longest = std::max(longest, line.size());
  }
  return longest;
}

void Uploader::run(const UploadPlan& plan) {
  total_ = plan.totalBytes();
  meter_.setTotal(total_);
  for (const UploadPlan::Item& item : plan.items()) {
    if (!refusal_.empty() || !localFailure_.empty()) break;
    sendItem(item);
    collect(false);
  }
  while (!pending_.empty()) collect(true);
  meter_.finish();
  if (!refusal_.empty()) throw new ServerRefusal(refusal_);
  if (!localFailure_.empty()) throw new Exception("%s", localFailure_.c_str());
}

void Uploader::sendItem(const UploadPlan::Item& item) {
  std::string what = describe(item);
  uint64_t size = 0;
  Fd fd;
  if (item.kind != UploadPlan::Item::Kind::kDirectory) {
    fd.reset(open(item.localPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
      localFailure_ = "cannot read " + NameCodec::printable(item.localPath) + ": " + errnoText(errno);
      return;
    }
    // The size announced is the size the file has now, which may differ from the
    // one the plan found.
    size = static_cast<uint64_t>(st.st_size);
    if (size != item.size) {
      total_ = total_ - item.size + size;
      meter_.setTotal(total_);
    }
  }
  std::vector<uint64_t> pieces;
  std::vector<std::string> lines = commandLines(item, size, &pieces);
  for (size_t i = 0; i < lines.size(); ++i) {
    sendCommand(lines[i], what);
    if (pieces[i] > 0) sendContent(fd.get(), pieces[i], what);
  }
}

void Uploader::sendCommand(const std::string& line, const std::string& what) {
  while (pending_.size() >= kWindow) collect(true);
  connection_.sendLine(line);
  pending_.push_back(what);
}

void Uploader::sendContent(int fd, uint64_t length, const std::string& what) {
  std::vector<char> buffer(kChunk);
  bool shrank = false;
  while (length > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    Interrupted::check();
    ssize_t n = shrank ? 0 : read(fd, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The announced bytes must follow all the same, or the server would read
      // file data as commands.
      if (!shrank && localFailure_.empty()) {
        localFailure_ = what + " became shorter while it was sent" +
                        (n < 0 ? " (" + errnoText(errno) + ")" : std::string()) +
                        "; the session holds a damaged copy";
      }
      shrank = true;
      std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(want), '\0');
      n = static_cast<ssize_t>(want);
    }
    connection_.sendBytes(buffer.data(), static_cast<size_t>(n));
    length -= static_cast<uint64_t>(n);
    bytesSent_ += static_cast<uint64_t>(n);
    meter_.update(bytesSent_);
    collect(false);
  }
}

void Uploader::collect(bool wait) {
  while (!pending_.empty() && (wait || connection_.lineWaiting())) {
    WriterConnection::Reply reply = connection_.readReply();
    std::string what = pending_.front();
    pending_.pop_front();
    if (!reply.ok() && refusal_.empty()) refusal_ = what + ": " + reply.final.text;
    wait = false;
  }
}
