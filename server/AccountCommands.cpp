// AccountCommands: identity, login and account commands.
#include "server/AccountCommands.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "accounts/Accounts.h"
#include "accounts/LoginDelay.h"
#include "burn/Mail.h"
#include "burn/Options.h"
#include "config/Config.h"
#include "lang/ControlCharacters.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "server/Client.h"
#include "server/ReplyChannel.h"
#include "server/ServerSupport.h"

namespace {

const char* const kReservedNames[] = {"CDinfos", "archive", "bin",      "config", "connects", "lineStr",
                                      "log",     "projects", "root",   "sessions", "vlog"};

std::shared_ptr<Accounts> theAccounts() {
  std::shared_ptr<Accounts> accounts = Accounts::current();
  if (!accounts) throw new Exception("no accounts (server configuration error)");
  return accounts;
}

}  // namespace

// The client's own texts become the user's name in records, spool directories and
// trace file names: none of them may break a line.
void AccountCommands::system() {
  for (int32_t i = 1; i < arguments_.count(); i++) Arguments::checkPath(arguments_.word(i));
  client_.setSystem(arguments_.count() > 1 ? &arguments_.word(1) : nullptr,
                    arguments_.count() > 2 ? &arguments_.word(2) : nullptr);
  replies_.replyOK("%s", "");
}

void AccountCommands::user() {
  for (int32_t i = 1; i < arguments_.count(); i++) Arguments::checkPath(arguments_.word(i));
  client_.setUser(arguments_.count() > 1 ? &arguments_.word(1) : nullptr,
                  arguments_.count() > 2 ? &arguments_.word(2) : nullptr);
  replies_.replyOK("%s", "");
}

void AccountCommands::login() {
  if (options_.protocol >= 3) {
    const std::string& id = arguments_.word(1);
    const std::string& hash = arguments_.word(2);
    LoginDelay& delays = LoginDelay::instance();
    const std::string peer = client_.peerName().str();
    int32_t failures = std::max(client_.loginFailures(), delays.peerFailures(peer, LoginDelay::nowMs()));
    if (int64_t ms = LoginDelay::delayMs(failures); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    try {
      // No account may carry a control character (newAccount refuses them), and the
      // lookup's "_" for ":" and newline must not let one into the records.
      if (hasControlCharacter(id)) throw new Exception("Unknown user.");
      theAccounts()->check(id.c_str(), hash.c_str());
    } catch (Exception*) {
      client_.loginFailed();
      delays.recordFailure(peer, LoginDelay::nowMs());
      throw;
    }
    // The name as the accounts file holds it, which the lookup matched.
    client_.loggedInAs(Accounts::sanitize(id.c_str()), hash);
  }
  replies_.replyOK("LOGIN completed");
}

void AccountCommands::changePassword() {
  theAccounts()->change(client_.user().c_str(), arguments_.word(1).c_str());
  replies_.replyOK("%s", "");
}

void AccountCommands::newAccount() {
  Config& config = Config::instance();
  if (config.getActiveBoolean(ConfigKey::managedAccounts)) throw new Exception("Ask the admin for an account!");
  const std::string id = arguments_.word(1);
  const std::string address = arguments_.word(2);
  for (const char* reserved : kReservedNames) {
    if (id == reserved) throw new Exception("reserved user name");
  }
  if (id.find(".log") != std::string::npos || id.find(".vlog") != std::string::npos) {
    throw new Exception("reserved user name");
  }
  if (id.find_first_of("-:/\\") != std::string::npos || id.find("..") != std::string::npos) {
    throw new Exception("invalid user name");
  }
  if (hasControlCharacter(id)) throw new Exception("invalid user name");
  // The address is handed to the mail program as an argument of its own: one that
  // looks like an option, or that carries a line break, could make it do something else.
  bool addressOK = !address.empty() && address[0] != '-';
  for (unsigned char c : address) {
    if (c < 32 || c == 127) addressOK = false;
  }
  if (!addressOK) throw new Exception("invalid eMail address");

  std::string password = randomAccountPassword();
  std::shared_ptr<Accounts> accounts = theAccounts();
  accounts->add(id.c_str(), Accounts::hashPassword(password.c_str()).c_str(), address.c_str());

  int result = -1;
  try {
    result = Mail::send("Vellumcast Account", address, "User: " + id + ", Password: " + password + "\n");
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    theLog().write(Log::kError, String::tmp.append("newAccount: ")->append(owned->message));
  }
  if (result != 0) {
    // Nobody received the password: the account must go, and the client still
    // learns that the mail failed even if the removal fails too.
    try {
      accounts->remove(id.c_str());
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
      theLog().write(Log::kError, String::tmp.append("newAccount: ")->append(owned->message));
    }
    throw new Exception(String::tmp.append("Sending an eMail to ")->append(address)->append(" failed."));
  }
  replies_.replyOK("added");
}
