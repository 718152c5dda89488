// ServerPro: the connection class the server creates, with the local-file shortcut.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lang/CFile.h"
#include "server/DVDplusRW.h"

class Socket;

// A client on the server's own machine may name the local file it uploads. When the
// first MiB it sends matches that file, the session links the file instead of
// storing a copy, and the rest of the upload is read and dropped.
class ServerPro : public DVDplusRW {
 public:
  static constexpr int64_t kCompareBytes = 1048576;

  // `socket` must outlive the connection object.
  explicit ServerPro(Socket& socket) : DVDplusRW(socket) {}
  ~ServerPro() override;

  void uploadContinue(int64_t size) override;
  void uploadEnd(int32_t mode, int64_t time) override;
  void uploadStart(const char* path, const char* localPath) override;
  // With a write key the preparer text carries it: "Key: " + key + ", " + text.
  String* makePreparer(String* text) override;
  // Also takes the last track's start as the session start; a DVD keeps the blank
  // state the DVD tool found.
  void readTOC() override;
  // The medium type, and with write protection the disc key.
  bool isMediumOK() override;

 private:
  enum class Shortcut { kNone, kComparing, kLinked };

  // Gives up the comparison: the file is started in the session and what was
  // buffered is stored.
  void storeBuffered();
  // storeBuffered, then the `rest` bytes still announced go to the session as usual.
  void storeWithTheRest(int64_t rest);
  void endShortcut();

  Shortcut shortcut_ = Shortcut::kNone;
  std::string uploadName_;
  std::string localPath_;
  CFile localFile_;  // open while comparing
  int64_t localSize_ = 0;
  // The bytes received while comparing; at most kCompareBytes, freed afterwards.
  std::vector<char> buffered_;
};
