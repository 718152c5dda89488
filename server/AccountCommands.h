// AccountCommands: the commands with which a client names itself, logs in and
// manages accounts: "system", "user", "login", "changePassword", "newAccount".
#pragma once

#include "server/Arguments.h"

class Client;
struct Options;
class ReplyChannel;

// Each command reads its words from the arguments and sends its own final reply;
// errors are thrown as Exceptions with the protocol's texts. The parts it works on
// are the connection's and outlive the group.
class AccountCommands {
 public:
  AccountCommands(const Arguments& arguments, ReplyChannel& replies, Client& client, const Options& options)
      : arguments_(arguments), replies_(replies), client_(client), options_(options) {}
  AccountCommands(const AccountCommands&) = delete;
  AccountCommands& operator=(const AccountCommands&) = delete;

  void system();
  void user();
  // Below protocol level 3 a login changes nothing. Failed logins of the connection
  // and of its peer address make the next attempt wait longer.
  void login();
  void changePassword();
  // Mails a new account's password to its address; the account goes again when the
  // mail cannot be sent.
  void newAccount();

 private:
  const Arguments& arguments_;
  ReplyChannel& replies_;
  Client& client_;
  const Options& options_;
};
