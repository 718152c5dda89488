// AccountTool: the terminal dialogues of TRVuseradd and TRVpasswd.
#pragma once

// Asks for the password of argv[1] (echo off, at most 19 characters read, the last
// of which is dropped as the newline) and adds the account (`addAccount`) or
// changes its password. Returns the exit status: 0 on success; 1 after the usage
// line when the user id is missing, after the message of a failure, or when the
// input ends before a password line (then no account is changed).
int accountToolMain(bool addAccount, const char* programName, int argc, char** argv);
