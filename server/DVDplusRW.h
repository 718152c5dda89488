// DVDplusRW: the connection that may also write DVDs.
#pragma once

#include "server/Server.h"

class DVDplusRW : public Server {
 public:
  // `socket` must outlive the connection object.
  explicit DVDplusRW(Socket& socket) : Server(socket) {}

  // A DVD medium may be asked for when DVD support is on and some writer writes it.
  void checkMedium(const char* medium) override;
  // Adds the DVD media, "managedAccounts" and "writeProtection" to the base hints.
  void sendFeatureHints() override;
  // growisofs writes DVDs; a requested rewritable DVD is blanked by overwriting it.
  void writeDVD() override;
  void run_cdrecordBlank(const char* type) override;
};
