// ClientProgram: the command line of TRVclient, its commands and its exit codes.
#include "client/ClientProgram.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "client/ClientConfig.h"
#include "client/ConnectionLost.h"
#include "client/Interrupted.h"
#include "client/JobRunner.h"
#include "client/NameCodec.h"
#include "client/PasswordSource.h"
#include "client/ProgressMeter.h"
#include "client/ServerRefusal.h"
#include "client/StatusRequest.h"
#include "client/StatusTable.h"
#include "client/UploadPlan.h"
#include "client/Uploader.h"
#include "client/UsageError.h"

#ifndef TRV_CLIENT_VERSION
// Used when the build does not define the version; --version prints it.
#define TRV_CLIENT_VERSION "unknown"
#endif

namespace {

// settle() asks these variables after the command line and before the configuration file. An empty
// host, port or user variable counts as unset there.
const char kHostEnv[] = "TRVCLIENT_HOST";
const char kPortEnv[] = "TRVCLIENT_PORT";
const char kUserEnv[] = "TRVCLIENT_USER";
// connect() hands this name to PasswordSource. settle() tests just for its presence, so even an
// empty variable keeps the configured password file from being used.
const char kPasswordEnv[] = "TRVCLIENT_PASSWORD";
// Read for passwd alone. It holds the password to be set, while the one above holds the password
// for logging in.
const char kNewPasswordEnv[] = "TRVCLIENT_NEW_PASSWORD";

// The highest protocol level this client speaks: "%XX" escapes in arguments.
const char kProtocolLevel[] = "4";

// The options that come before the command word. A short name of 0 means the long form only, and
// true marks an option with a value. dispatch() looks the items up by long name, so a new entry
// here has no effect until it is handled there.
const std::vector<CommandArguments::Option>& globalOptions() {
  static const std::vector<CommandArguments::Option> kOptions = {
      {"host", 'H', true},   {"port", 'p', true},  {"user", 'u', true},     {"password-file", 0, true},
      {"no-door", 0, false}, {"timeout", 0, true}, {"quiet", 'q', false},   {"verbose", 'v', false},
      {"help", 'h', false},  {"version", 'V', false},
  };
  return kOptions;
}

// printHelp() follows this text with one synopsis line per command and then with kExitHelp, which
// is why it ends at the "Commands:" heading. The defaults named here are put in place by settle().
const char kGlobalHelp[] =
    "Usage: TRVclient [options] <command> [command options] [arguments]\n"
    "\n"
    "The command-line client of a TRVserver CD and DVD writing server.\n"
    "\n"
    "Options:\n"
    "  -H, --host HOST         the server (default $TRVCLIENT_HOST, else host=, else localhost)\n"
    "  -p, --port PORT         its port (default $TRVCLIENT_PORT, else port=, else 12411)\n"
    "  -u, --user USER         log in as USER (default $TRVCLIENT_USER, else user=); without a\n"
    "                          user the client works anonymously\n"
    "      --password-file F   read the password from the first line of F (\"-\": standard input);\n"
    "                          else from $TRVCLIENT_PASSWORD, else from the file that\n"
    "                          password-file= names (for user= at host= and port= only), else\n"
    "                          from a prompt on the terminal\n"
    "      --no-door           wait for the server's greeting instead of asking for it at once\n"
    "      --timeout SECONDS   give up when the server stays silent this long (default 600, 0: never)\n"
    "  -q, --quiet             no progress bar and no notes\n"
    "  -v, --verbose           show the server's informational lines and its final reply on\n"
    "                          standard error\n"
    "  -h, --help              this text; \"TRVclient <command> --help\" explains a command\n"
    "  -V, --version           the client's version\n"
    "\n"
    "host=, port=, user= and password-file= are lines of the configuration file\n"
    "${XDG_CONFIG_HOME:-~/.config}/trvclient/config, which must be the user's alone to\n"
    "change, and to read when it names a password file.\n"
    "\n"
    "Commands:\n";

// Describes the exit codes that run() and runJob() return; a change to the mapping there needs one
// here.
const char kExitHelp[] =
    "\n"
    "Exit status: 0 done, 1 refused by the server (its text on standard error) or a local\n"
    "file failed, 2 wrong command line, 3 server unreachable or connection lost, 4 a job\n"
    "failed at the writer after it had taken the disc (the server's text on standard\n"
    "error), 130 interrupted.\n";

// The options of the jobs. Each one a job does not know is refused by the parser.
const CommandArguments::Option kMediumOptions[] = {
    {"medium", 0, true},           {"speed", 0, true},        {"offline", 0, false},
    {"show-tools", 0, false},      {"accept-medium", 0, false}, {"accept-empty", 0, false},
    {"accept-key", 0, true},       {"accept-without-key", 0, false},
};
// Options of jobs that write data. jobOptions() withholds them from blanking, so "blank --copies
// 2" is a usage error.
const CommandArguments::Option kWriteOptions[] = {
    {"copies", 0, true},  {"verify", 0, false}, {"dummy", 0, false}, {"blank-toc", 0, false},
    {"reject-empty", 0, false}, {"wait-for-empty", 0, false},
};
// Options that make sense for a stored session alone; jobOptions() gives them to burn and to
// upload, not to copy or blank.
const CommandArguments::Option kSessionOptions[] = {
    {"multi", 0, false},    {"volume-id", 0, true},     {"boot-image", 0, true}, {"joliet", 0, false},
    {"rock-ridge", 0, false}, {"hfs", 0, false},        {"hide-contents", 0, false}, {"dao", 0, false},
    {"overburn", 0, false}, {"format", 0, false},       {"dvd-video", 0, false},  {"write-protect", 0, true},
};

// Extends the command's own options in `base` by what the kind of job knows: blanking gets the
// medium options, copying also the writing options, and a session all three tables. A name added
// to a table also needs handling in jobOptionLines(), otherwise it would be accepted and do
// nothing.
std::vector<CommandArguments::Option> jobOptions(JobMonitor::Kind kind, std::vector<CommandArguments::Option> base) {
  base.insert(base.end(), std::begin(kMediumOptions), std::end(kMediumOptions));
  if (kind != JobMonitor::Kind::kBlank) base.insert(base.end(), std::begin(kWriteOptions), std::end(kWriteOptions));
  if (kind == JobMonitor::Kind::kSession) {
    base.insert(base.end(), std::begin(kSessionOptions), std::end(kSessionOptions));
  }
  return base;
}

// Explains kMediumOptions in the help of burn, copy and blank, and has to be kept in step with
// that table by hand.
const char kMediumHelp[] =
    "      --medium M          CD-R, CD-RW, DVD-R, DVD-RW, DVD+R or DVD+RW\n"
    "      --speed N           the writing speed\n"
    "      --offline           return once the writer is reserved; the job goes on at the server\n"
    "      --show-tools        show the lines of cdrecord, mkisofs, growisofs and TRVverify\n"
    "\n"
    "When the server refuses the disc in the writer the client asks on a terminal whether\n"
    "to take it; off a terminal these answer beforehand (without them the job ends):\n"
    "      --accept-medium     a disc of another kind than --medium\n"
    "      --accept-empty      a blank disc although --reject-empty was given\n"
    "      --accept-key KEY    a disc protected by KEY (also the key of the new session)\n"
    "      --accept-without-key  a disc without a key where the server wants one\n";

// Explains kWriteOptions; burn and copy show it, and blank does not, since it lacks those options.
const char kWriteHelp[] =
    "      --copies N          write N discs\n"
    "      --verify            compare the disc with its source after writing\n"
    "      --dummy             write with the laser off (a simulation)\n"
    "      --blank-toc         blank a rewritable disc first\n"
    "      --reject-empty      refuse blank discs (add to a written one)\n"
    "      --wait-for-empty    take blank discs only\n";

// Explains kSessionOptions in the help of burn. upload takes the same options together with --burn
// and refers to that help instead of repeating it.
const char kSessionHelp[] =
    "      --multi             leave the disc open for further sessions (else it is closed)\n"
    "      --volume-id ID      the volume name (at most 32 characters)\n"
    "      --boot-image PATH   a boot image of the session (its path inside the session)\n"
    "      --joliet, --rock-ridge, --hfs   the file system's name extensions\n"
    "      --hide-contents     do not import the disc's earlier sessions\n"
    "      --dao               disc at once (audio)\n"
    "      --overburn          write past the official capacity\n"
    "      --format            format a DVD+RW or DVD-RW first\n"
    "      --dvd-video         a DVD-Video disc from the session's VIDEO_TS\n"
    "      --write-protect KEY protect the new session by KEY\n";

// The common end of the help of the three job commands. It states the behaviour on Ctrl-C that
// separates a running job from the other commands.
const char kJobHelpEnd[] =
    "\n"
    "Progress is shown on a terminal, one bar per step. Ctrl-C cancels the job and waits for\n"
    "the server to end it; a second Ctrl-C leaves at once.\n";

// The words a project may hold: the server records them and runs none of them.
bool isRecordable(const std::string& word) {
  static const char* const kWords[] = {"add", "boot", "medium", "mkdir", "mv", "rm", "type"};
  for (const char* w : kWords) {
    if (word == w) return true;
  }
  return false;
}

// Without a blank, find() gives npos and substr() returns the whole line, so a command that stands
// alone is recognised too.
std::string firstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

std::string encoded(const std::string& word) {
  // An empty word would vanish between the blanks of a command line and shift the arguments after
  // it. Callers for which an empty value has a meaning, such as openSession() with no name, have
  // to test for it before they come here.
  if (word.empty()) throw new UsageError("an empty word cannot be sent to the server");
  return NameCodec::encodeArgument(word);
}

// Picks out the values that belong to no option and keeps their order. The commands index the
// result by position, as cmdProject() does with its action, name and file.
std::vector<std::string> operands(const std::vector<CommandArguments::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.isOperand()) out.push_back(item.value);
  }
  return out;
}

bool hasOption(const std::vector<CommandArguments::Item>& items, const char* name) {
  for (const auto& item : items) {
    if (item.option == name) return true;
  }
  return false;
}

std::string optionValue(const std::vector<CommandArguments::Item>& items, const char* name,
                        const std::string& fallback = "") {
  // The last occurrence wins, so "-s a -s b" gives "b". An option given with an empty value also
  // replaces the fallback; callers that need text check for that themselves.
  std::string value = fallback;
  for (const auto& item : items) {
    if (item.option == name) value = item.value;
  }
  return value;
}

// Both bounds are inclusive. The commands call it before connect(), so a wrong number of arguments
// costs neither a password prompt nor a connection.
void expectOperands(const std::vector<std::string>& ops, size_t least, size_t most) {
  if (ops.size() < least) throw new UsageError("too few arguments");
  if (ops.size() > most) throw new UsageError("too many arguments");
}

// `what` names where the text came from in the message.
int parsePort(const std::string& text, const std::string& what = "port") {
  char* end = nullptr;
  // A number too large for long comes back as the largest long and fails the range test, so errno
  // need not be looked at. "80x" fails because *end is then "x".
  long port = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port < 1 || port > 65535) {
    throw new UsageError("invalid " + what + " " + NameCodec::printable(text));
  }
  return static_cast<int>(port);
}

// `path` as read from the local directory `base` that -C has led to.
std::string localPath(const std::string& base, const std::string& path) {
  // An empty base means the working directory. From base "/srv" the path "a" becomes "/srv/a",
  // from "/" it becomes "/a" without a doubled slash, and an absolute path ignores the base.
  if (base.empty() || path.empty() || path[0] == '/') return path;
  return base + (base.back() == '/' ? "" : "/") + path;
}

// The directory that "-C dir" leads to from `base`. One that is not there is most
// likely the directory inside the data track that -C once named: the upload would
// read another tree than meant, so it stops before anything is sent.
std::string localDirectory(const std::string& base, const std::string& dir) {
  // Builds on the directory reached so far, so "-C /srv -C cd" leads to /srv/cd. The stat() call
  // follows symbolic links, so a link to a directory is accepted.
  std::string path = localPath(base, dir);
  struct stat st{};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // The resolved path is added in parentheses only when it differs from what was typed, which
    // happens when an earlier -C stands in front of a relative one.
    throw new UsageError("-C " + NameCodec::printable(dir) + ": no such local directory" +
                         (path == dir ? std::string() : " (" + NameCodec::printable(path) + ")") +
                         "; -C changes to a local directory, as in tar, and --into DIR names the directory "
                         "inside the data track");
  }
  return path;
}

std::string baseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are gone by now, so "a/b/" gives "b". A lone "/" is kept by the loop and
  // gives "" here, which cmdLink() refuses as a name.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printLine(const std::string& text) {
  // Written by length rather than as a C string, so a zero byte in a name does not cut the line
  // short.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

using Json = nlohmann::ordered_json;

// JSON text is UTF-8: each byte of a name that is not becomes U+FFFD.
void printJson(const Json& document) { printLine(document.dump(2, ' ', false, Json::error_handler_t::replace)); }

// A figure the server sends, as a JSON number when it is a whole one.
Json figure(const std::string& text) {
  // Eighteen digits always fit into a long long, so std::stoll below cannot throw for range.
  // Anything else, such as an empty text or "-", stays a JSON string instead of being lost.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return text;
  return std::stoll(text);
}

// The hints "files 3" and "tracks 1" of a session as members.
void addHintMembers(Json& object, const std::vector<std::string>& hints) {
  // "files 3" becomes the member "files" with the number 3. A hint without a blank is left out,
  // and a repeated name keeps its last value.
  for (const std::string& hint : hints) {
    size_t blank = hint.find(' ');
    if (blank != std::string::npos) object[hint.substr(0, blank)] = figure(hint.substr(blank + 1));
  }
}

// One entry as "list" and "stat" send it: "d|f size [name] [TYPE seconds]", the
// name escaped so that it holds no blank.
struct ExportEntry {
  // The parts are kept as text; figure() turns the size and seconds into numbers when json() is
  // asked for.
  std::string kind, size, name, audio, seconds;

  // `named` tells the two replies apart: "list" sends "f 1000 a.wav WAV 12" and "stat" sends "f
  // 1000 WAV 12". With the wrong flag the type would be read as the name, or the name as the type.
  // Words missing at the end leave their fields empty, which is how an entry without audio data is
  // recognised.
  static ExportEntry read(const std::string& hint, bool named) {
    ExportEntry e;
    std::istringstream in(hint);
    in >> e.kind >> e.size;
    if (named) in >> e.name;
    in >> e.audio >> e.seconds;
    return e;
  }
  Json json() const {
    Json out;
    // A kind other than "d" or "f" is passed on as the server sent it.
    out["type"] = kind == "d" ? "directory" : kind == "f" ? "file" : kind;
    out["size"] = figure(size);
    if (!audio.empty()) {
      out["audio"] = audio;
      out["seconds"] = figure(seconds);
    }
    return out;
  }
};

// Accepts whole numbers from `least` to 1000000. The speed may be 0, while copies and the status
// interval start at 1. `option` is the bare long name, and the message adds the dashes.
int parseCount(const std::string& option, const std::string& text, long least) {
  char* end = nullptr;
  long value = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < least || value > 1000000) {
    throw new UsageError("invalid --" + option + " " + NameCodec::printable(text));
  }
  return static_cast<int>(value);
}

// A text option the server decodes twice: once as a word, once as the option's value.
std::string twiceEncoded(const std::string& option, const std::string& text) {
  // The limit applies to the text as typed; the escapes that the two encodings add are covered by
  // the check against kMaxLine in jobOptionLines().
  if (text.size() > 32) throw new UsageError("--" + option + " takes at most 32 characters");
  return encoded(encoded(text));
}

// The command lines that set the job options given in `items`, with what the job
// must know of them in `settings`.
std::vector<std::pair<std::string, std::string>> jobOptionLines(const std::vector<CommandArguments::Item>& items,
                                                                JobMonitor::Kind kind, JobRunner::Settings& settings) {
  // Flags that translate into one argument-free command each. --multi, --show-tools,
  // --accept-medium, --accept-empty and --accept-without-key are not here because no command line
  // is sent when they are met; they change `settings`.
  static const std::pair<const char*, const char*> kFlags[] = {
      {"verify", "setVerify"},         {"dummy", "setLaserOff"},      {"joliet", "setJoliet"},
      {"rock-ridge", "setRockRidge"},  {"hfs", "setHFS"},             {"hide-contents", "setHideContents"},
      {"blank-toc", "setBlankTOC"},    {"dao", "setDAO"},             {"overburn", "setOverburn"},
      {"format", "setFormat"},         {"dvd-video", "setDVDVideo"},  {"reject-empty", "setRejectEmptyCD"},
      {"wait-for-empty", "setWaitForEmptyCD"}, {"offline", "setBurnOffline"},
  };
  static const char* const kMedia[] = {"CD-R", "CD-RW", "DVD-R", "DVD-RW", "DVD+R", "DVD+RW"};
  settings.kind = kind;
  // Keeps the order of the command line. The option name travels with each line so that a line
  // that is too long, or one that the server refuses in runJob(), can be reported under the name
  // the user typed.
  std::vector<std::pair<std::string, std::string>> lines;  // option, command line
  for (const auto& item : items) {
    const std::string& o = item.option;
    const std::string& v = item.value;
    // A match does not end the handling of the item. "verify", for instance, adds setVerify here
    // and also sets settings.verify further down, since both the server and the JobRunner need to
    // know it.
    for (const auto& [flag, command] : kFlags) {
      if (o == flag) lines.emplace_back(o, command);
    }
    if (o == "medium") {
      bool known = false;
      for (const char* m : kMedia) known = known || v == m;
      if (!known) throw new UsageError("--medium takes CD-R, CD-RW, DVD-R, DVD-RW, DVD+R or DVD+RW");
      settings.medium = v;
      // Sent without encoding, since the value has just been matched against the fixed list.
      lines.emplace_back(o, "setMedium " + v);
    } else if (o == "speed") {
      lines.emplace_back(o, "setSpeed " + std::to_string(parseCount(o, v, 0)));
    } else if (o == "copies") {
      settings.copies = parseCount(o, v, 1);
      // The line is built from the parsed number rather than the typed text, so "007" goes out as
      // 7.
      lines.emplace_back(o, "setCopies " + std::to_string(settings.copies));
    } else if (o == "volume-id") {
      lines.emplace_back(o, "setVolumeID " + twiceEncoded(o, v));
    } else if (o == "write-protect") {
      lines.emplace_back(o, "setWriteProtection " + twiceEncoded(o, v));
    } else if (o == "accept-key") {
      // JobRunner learns only that a key was given; the key itself goes to the server in the line
      // below.
      settings.acceptKeyGiven = true;
      lines.emplace_back(o, "setAcceptKey " + twiceEncoded(o, v));
    } else if (o == "boot-image") {
      // The path inside the session passes through the same function as the argument of --into, so
      // both are written in the same form.
      lines.emplace_back(o, "setBootImage " + encoded(UploadPlan::remoteDirectory(v)));
    }
    // Each setting is joined with its former value, so once an option has set it a later item
    // cannot clear it.
    settings.verify = settings.verify || o == "verify";
    settings.dummy = settings.dummy || o == "dummy";
    settings.multi = settings.multi || o == "multi";
    settings.showTools = settings.showTools || o == "show-tools";
    settings.acceptMedium = settings.acceptMedium || o == "accept-medium";
    settings.acceptEmpty = settings.acceptEmpty || o == "accept-empty";
    settings.acceptWithoutKey = settings.acceptWithoutKey || o == "accept-without-key";
  }
  // At this protocol level a session is left open unless the client closes it.
  if (kind == JobMonitor::Kind::kSession && !settings.multi) lines.emplace_back("multi", "setCloseCD");
  // Checked when the list is complete, so that the line added for closing the disc is covered too.
  // As planJob() runs before connect(), a line that is too long is reported before the server
  // hears of the job.
  for (const auto& [option, line] : lines) {
    if (line.size() > WriterConnection::kMaxLine) throw new UsageError("--" + option + " is too long");
  }
  return lines;
}

}  // namespace

// One row of the command table. The same row gives dispatch() the options to parse with and the
// method to call, and gives printHelp() its text. `help` is a std::string because the job commands
// join theirs from shared parts.
struct ClientProgram::Command {
  const char* name;
  const char* synopsis;
  std::string help;
  std::vector<CommandArguments::Option> options;
  int (ClientProgram::*run)(const Items& items);
};

// Built at the first call and kept until the program ends, so the pointers that findCommand()
// returns stay valid. The order of the rows is the order in the general help. A new command needs
// a row here and a method with the signature of Command::run.
const std::vector<ClientProgram::Command>& ClientProgram::commands() {
  static const std::vector<Command> kCommands = {
      {"hello", "hello",
       "Connects and shows the server's greeting: its version, its features and its notice.\n", {},
       &ClientProgram::cmdHello},
      {"upload",
       "upload [-s SESSION] [--replace] [-C DIR] [-t DIR] [--iso IMAGE] [--audio TRACK] [--burn [job options]] "
       "[PATH...]",
       "Sends files and directory trees into a session, with their modes and modification\n"
       "times. A directory's contents go to the top of the data track (or below --into DIR),\n"
       "a file goes there under its own name. Disc images and audio tracks (.wav, .mp3, .ogg)\n"
       "become tracks of their own, in the order given. Names pass byte for byte; use \"--\"\n"
       "before a name that begins with \"-\".\n"
       "\n"
       "  -s, --session NAME   the session; it is created when missing and added to otherwise\n"
       "      --replace        start the session afresh, dropping what it held\n"
       "  -C, --directory DIR  read the following paths from the local directory DIR, as tar\n"
       "                       does (a relative DIR is taken from the one -C before)\n"
       "  -t, --into DIR       the directory inside the data track for the following paths\n"
       "      --iso IMAGE      a disc image as a track of its own\n"
       "      --audio TRACK    an audio track\n"
       "\n"
       "      --burn           then write the session to a disc on the same connection, with\n"
       "                       the job options of \"TRVclient help burn\"\n"
       "\n"
       "Without -s, or without logging in, the server keeps the session only while the\n"
       "connection lasts.\n",
       jobOptions(JobMonitor::Kind::kSession, {{"session", 's', true}, {"replace", 0, false}, {"directory", 'C', true},
                                               {"into", 't', true}, {"iso", 0, true}, {"audio", 0, true},
                                               {"burn", 0, false}, {"help", 'h', false}}),
       &ClientProgram::cmdUpload},
      {"burn", "burn [job options] SESSION",
       std::string("Writes a stored session to a disc.\n\n") + kSessionHelp + kWriteHelp + kMediumHelp + kJobHelpEnd,
       jobOptions(JobMonitor::Kind::kSession, {{"help", 'h', false}}), &ClientProgram::cmdBurn},
      {"copy", "copy [job options]",
       std::string("Copies a master CD in the server's reading drive onto a blank disc.\n\n") + kWriteHelp +
           kMediumHelp + kJobHelpEnd,
       jobOptions(JobMonitor::Kind::kCopy, {{"help", 'h', false}}), &ClientProgram::cmdCopy},
      {"blank", "blank [options] [fast|all|session]",
       std::string("Blanks a rewritable disc: fast (the default) its table of contents, all the\n"
                   "whole disc, session the last session.\n\n") +
           kMediumHelp + kJobHelpEnd,
       jobOptions(JobMonitor::Kind::kBlank, {{"help", 'h', false}}), &ClientProgram::cmdBlank},
      {"status", "status [--json] [--watch] [--interval SECONDS]",
       "Shows the server's writers and what each is doing, its connections, its spool and\n"
       "the newest written session, from the status document of its web side.\n"
       "\n"
       "      --json              print the status document itself (with --watch one\n"
       "                          document a line)\n"
       "      --watch             show it afresh until Ctrl-C\n"
       "      --interval SECONDS  between two showings (default 2)\n",
       {{"json", 0, false}, {"watch", 0, false}, {"interval", 0, true}, {"help", 'h', false}},
       &ClientProgram::cmdStatus},
      {"sessions", "sessions [-l] [--json]",
       "Lists the names of your stored sessions.\n"
       "\n"
       "  -l, --long   with the number of files and tracks of each\n"
       "      --json   as one JSON document: {\"sessions\": [{\"name\": ..., \"files\": ...,\n"
       "               \"tracks\": ...}]}, the counts with -l\n",
       {{"long", 'l', false}, {"json", 0, false}, {"help", 'h', false}}, &ClientProgram::cmdSessions},
      {"info", "info [--json] SESSION",
       "Shows how many files and tracks a stored session holds.\n"
       "\n"
       "      --json   as one JSON document: {\"name\": ..., \"files\": ..., \"tracks\": ...}\n",
       {{"json", 0, false}, {"help", 'h', false}}, &ClientProgram::cmdInfo},
      {"ls", "ls [--encoded] [--json] [DIR]",
       "Lists a directory of the server's export directory: d or f, the size in bytes, the\n"
       "name, and for audio files their type and playing time.\n"
       "\n"
       "      --encoded   show names as the server sends them, escapes and all\n"
       "      --json      as one JSON document: {\"path\": ..., \"entries\": [{\"name\": ...,\n"
       "                  \"type\": \"directory\" or \"file\", \"size\": ..., and for audio files\n"
       "                  \"audio\": \"WAV\", \"MP3\" or \"OGG\" and \"seconds\": ...}]}\n",
       {{"encoded", 0, false}, {"json", 0, false}, {"help", 'h', false}}, &ClientProgram::cmdList},
      {"stat", "stat [--json] PATH",
       "Shows the kind and size of one path of the server's export directory.\n"
       "\n"
       "      --json   as one JSON document: {\"path\": ..., \"type\": ..., \"size\": ...}, with\n"
       "               \"audio\" and \"seconds\" as \"ls --json\" has them\n",
       {{"json", 0, false}, {"help", 'h', false}}, &ClientProgram::cmdStat},
      {"link", "link -s SESSION [--replace] [-t DIR] [--as NAME] [--track TYPE] SERVERPATH...",
       "Puts files of the server's export directory into a session without sending them:\n"
       "as files of the data track (below --into DIR, under their own name or --as NAME), or\n"
       "with --track as tracks of the given type (iso, wav, mp3, ogg).\n"
       "\n"
       "  -s, --session NAME   the session (created when missing)\n"
       "      --replace        start the session afresh\n"
       "  -t, --into DIR       the directory inside the data track\n"
       "      --as NAME        the name of the link (one SERVERPATH only)\n"
       "      --track TYPE     link tracks instead of files\n",
       // -C is known only to say that it does not belong here: link sends no local files.
       {{"session", 's', true}, {"replace", 0, false}, {"into", 't', true}, {"directory", 'C', true},
        {"as", 0, true}, {"track", 0, true}, {"help", 'h', false}},
       &ClientProgram::cmdLink},
      {"useradd", "useradd USER EMAIL",
       "Asks for a new account; the server mails its password to EMAIL.\n", {{"help", 'h', false}},
       &ClientProgram::cmdUserAdd},
      {"passwd", "passwd [--new-password-file F]",
       "Changes the password of the account given with --user. The new password comes from\n"
       "F (\"-\": standard input), else from $TRVCLIENT_NEW_PASSWORD, else from the terminal.\n",
       {{"new-password-file", 0, true}, {"help", 'h', false}}, &ClientProgram::cmdPasswd},
      {"project", "project save NAME [FILE] | project load NAME | project list",
       "Keeps projects on the server: \"save\" stores the lines of FILE (or standard input),\n"
       "each one of the commands add, boot, medium, mkdir, mv, rm or type; \"load\" prints a\n"
       "project's lines; \"list\" shows your projects with the files, tracks and kilobytes of\n"
       "their sessions and the time they were saved.\n",
       {{"help", 'h', false}}, &ClientProgram::cmdProject},
      {"help", "help [COMMAND]", "Explains the client or one of its commands.\n", {}, &ClientProgram::cmdHelp},
  };
  return kCommands;
}

// The name has to match in full. Both dispatch() and cmdHelp() come here, and each turns nullptr
// into its own usage error.
const ClientProgram::Command* ClientProgram::findCommand(const std::string& name) {
  for (const Command& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// A null `command` asks for the help of the whole client. The text goes to standard output because
// it was asked for, while run() sends error messages to standard error.
void ClientProgram::printHelp(const Command* command) const {
  if (command == nullptr) {
    std::fputs(kGlobalHelp, stdout);
    for (const Command& c : commands()) std::printf("  %s\n", c.synopsis);
    std::fputs(kExitHelp, stdout);
    return;
  }
  std::printf("Usage: TRVclient [options] %s\n\n%s", command->synopsis, command->help.c_str());
}

// The outermost frame of the program: it turns what a command throws into one message and an exit
// code. Exceptions are thrown as pointers, so each handler takes ownership to free the object. The
// handlers for the derived types stand before the one for Exception, which would otherwise catch
// them first and give every failure the same code.
int ClientProgram::run(const std::vector<std::string>& args) {
  // Set up before anything else, so that an interrupt during a command can arrive as the
  // Interrupted handled below.
  Interrupted::install();
  try {
    return dispatch(args);
  } catch (Interrupted* e) {
    std::unique_ptr<Exception> owned(e);
    // The server notices the end of the connection; a session keeps what reached it.
    std::fputs("TRVclient: interrupted\n", stderr);
    return kInterrupted;
  } catch (UsageError* e) {
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "TRVclient: %s (try TRVclient --help)\n", owned->text());
    return kUsage;
  } catch (ServerRefusal* e) {
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "TRVclient: %s\n", owned->text());
    // The hint hangs on the server's exact wording. Should that change, the refusal is still
    // printed and only the advice is missing.
    if (owned->message.view().find("Anonymous use is not permitted.") != std::string_view::npos && !quiet_) {
      std::fputs("TRVclient: log in with --user\n", stderr);
    }
    return kFailed;
  } catch (ConnectionLost* e) {
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "TRVclient: %s\n", owned->text());
    return kUnreachable;
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    std::fprintf(stderr, "TRVclient: %s\n", owned->text());
    return kFailed;
  }
}

// Works in a fixed order: global options, the requests that need no command, the command word, its
// own options, the settings and then the command. Help and version come before settle(), so a
// faulty configuration file does not block them.
int ClientProgram::dispatch(const std::vector<std::string>& args) {
  size_t next = 0;
  // Parsing stops at the first operand, which is the command word, and `next` receives its index.
  // What follows is parsed below with that command's options, so a short name may mean different
  // things before and after the command word.
  Items items = CommandArguments::parse(globalOptions(), args, 0, true, &next);
  for (const auto& item : items) {
    if (item.option == "host") givenHost_ = item.value;
    if (item.option == "port") givenPort_ = parsePort(item.value);
    // An empty name is a way to work anonymously whatever the environment says.
    if (item.option == "user") givenUser_ = item.value;
    if (item.option == "password-file") passwordFile_ = item.value;
    if (item.option == "no-door") connectionOptions_.useDoor = false;
    if (item.option == "quiet") quiet_ = true;
    if (item.option == "verbose") verbose_ = true;
    if (item.option == "timeout") {
      char* end = nullptr;
      long seconds = strtol(item.value.c_str(), &end, 10);
      // The upper bound is a year, 31536000 seconds, which fits into the int it is stored in. 0 is
      // accepted and switches the limit off.
      if (item.value.empty() || *end != '\0' || seconds < 0 || seconds > 86400 * 365) {
        throw new UsageError("invalid timeout " + item.value);
      }
      connectionOptions_.idleSeconds = static_cast<int>(seconds);
    }
  }
  // --quiet wins over --verbose. With neither, notes appear when standard error is a terminal, so
  // the log of a script stays free of them.
  chatty_ = !quiet_ && (verbose_ || isatty(STDERR_FILENO));
  if (hasOption(items, "version")) {
    std::printf("TRVclient %s\n", TRV_CLIENT_VERSION);
    return kSuccess;
  }
  if (hasOption(items, "help")) {
    printHelp(nullptr);
    return kSuccess;
  }
  // Tested after --version and --help, which are complete without a command.
  if (next >= args.size()) throw new UsageError("no command given");

  const Command* command = findCommand(args[next]);
  if (command == nullptr) throw new UsageError("unknown command " + NameCodec::printable(args[next]));
  // Here operands and options may be mixed, so "burn NAME --verify" and "burn --verify NAME" mean
  // the same.
  Items commandItems = CommandArguments::parse(command->options, args, next + 1, false);
  if (hasOption(commandItems, "help")) {
    printHelp(command);
    return kSuccess;
  }
  // help needs neither server nor account, so it also works while the configuration file has a
  // mistake in it.
  if (command->run != &ClientProgram::cmdHelp) settle();
  return (this->*(command->run))(commandItems);
}

// Settles host, port and user one by one from the command line, then the environment, then the
// configuration file, then the defaults. It has to run before connect() and before cmdStatus(),
// which read the results from connectionOptions_ and user_.
void ClientProgram::settle() {
  // An empty variable counts as unset, so the next source is asked.
  auto fromEnvironment = [](const char* name) -> std::optional<std::string> {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
  };
  std::optional<std::string> host = givenHost_ ? givenHost_ : fromEnvironment(kHostEnv);
  std::optional<int> port = givenPort_;
  if (!port) {
    // The variable is looked at only when no --port was given, so a wrong value in it does no harm
    // then. Its name goes into the message to show where the bad number came from.
    if (std::optional<std::string> text = fromEnvironment(kPortEnv)) port = parsePort(*text, kPortEnv);
  }
  // An empty --user still holds a value, so it overrides both the variable and the file and leaves
  // user_ empty, which means anonymous.
  std::optional<std::string> user = givenUser_ ? givenUser_ : fromEnvironment(kUserEnv);

  // Read even when the command line gives everything, so a file with a mistake in it, or one that
  // others can change, stops each command that comes through here.
  ClientConfig config = ClientConfig::load(ClientConfig::defaultPath());
  WriterConnection::Options defaults;
  connectionOptions_.host = host.value_or(config.host.value_or(defaults.host));
  connectionOptions_.port = port.value_or(config.port.value_or(defaults.port));
  user_ = user.value_or(config.user.value_or(""));
  // The file holds the password of the configured account on the configured
  // server, and goes to no other.
  if (passwordFile_.empty() && getenv(kPasswordEnv) == nullptr && config.passwordFile && user_ == *config.user &&
      connectionOptions_.host == config.host.value_or(defaults.host) &&
      connectionOptions_.port == config.port.value_or(defaults.port)) {
    // The names are compared as text: with host=a in the file, "-H b" leaves the password file
    // unused, even if both names lead to one machine. ClientConfig::parse() has made sure that
    // user= is present whenever password-file= is. The flag makes connect() read this file through
    // the private variant.
    passwordFile_ = *config.passwordFile;
    passwordFilePrivate_ = true;
  }
}

void ClientProgram::note(const std::string& text) const {
  if (chatty_) std::fprintf(stderr, "TRVclient: %s\n", text.c_str());
}

// The returned handler copies both flags, so it does not depend on this object after the call.
// With -v it shows each line it is given, otherwise informational lines alone, and with -q
// nothing. The words come from the server and pass through printable() before they are shown.
WriterConnection::LineHandler ClientProgram::chatter() const {
  bool verbose = verbose_ && !quiet_;
  bool chatty = chatty_;
  return [verbose, chatty](const ReplyLine& line) {
    // Waiting-line and reservation messages concern whoever watches; the rest is
    // for those who asked.
    if (verbose || (chatty && line.kind == ReplyLine::Kind::kInfo)) {
      std::string text = NameCodec::printable(line.word + " " + line.text);
      std::fprintf(stderr, "%s\n", text.c_str());
    }
  };
}

// Opens the connection and, with `identify`, takes it through the greeting exchange in the order
// setProtocol, system, user, login. The other commands follow on the returned connection, so they
// run with the account already in effect. Without `identify` no password is needed and nothing is
// sent here, which suits cmdHello().
std::unique_ptr<WriterConnection> ClientProgram::connect(bool identify) {
  // The password is asked before connecting, so that the server does not wait for
  // a person at the prompt.
  std::string password;
  if (identify && !user_.empty()) {
    // passwordFilePrivate_ is set only for a file named by the configuration. A file named on the
    // command line, the variable and the prompt are left to obtain().
    password = passwordFilePrivate_
                   ? PasswordSource::readPrivateFirstLine(passwordFile_)
                   : PasswordSource::obtain(passwordFile_, kPasswordEnv, ("Password for " + user_ + ": ").c_str());
    if (password.empty()) throw new UsageError("empty password");
  }
  std::unique_ptr<WriterConnection> connection = WriterConnection::open(connectionOptions_);
  if (verbose_ && !quiet_) {
    for (const std::string& line : connection->greeting()) {
      std::fprintf(stderr, "INFO %s\n", NameCodec::printable(line).c_str());
    }
    for (const std::string& line : connection->features().lines()) {
      std::fprintf(stderr, "HINT %s\n", NameCodec::printable(line).c_str());
    }
  }
  if (!identify) return connection;

  // Has to be the first command: level 4 brings the escapes in arguments, and the lines after it
  // are built with encoded().
  connection->call(std::string("setProtocol ") + kProtocolLevel);
  utsname system{};
  std::string systemWords = "Linux";
  // If uname() fails, the plain word "Linux" goes out without a release.
  if (uname(&system) == 0) systemWords = encoded(system.sysname) + " " + encoded(system.release);
  connection->call("system " + systemWords);
  uid_t uid = getuid();
  // Stands in for a user id that has no entry in the user database, as can happen in a container.
  // It also keeps an empty name away from encoded(), which would throw.
  std::string login = "unknown";
  if (passwd* pw = getpwuid(uid); pw != nullptr && pw->pw_name[0] != '\0') login = pw->pw_name;
  connection->call("user " + std::to_string(uid) + " " + encoded(login));
  if (!user_.empty()) {
    std::string line = "login " + encoded(user_) + " " + encoded(password);
    // Measured after encoding, because the escapes count towards the length of the line that is
    // sent.
    if (line.size() > WriterConnection::kMaxLine) throw new UsageError("user name or password too long");
    connection->call(line);
  }
  return connection;
}

// Says goodbye after the work is finished. A failure here is caught by its base type and dropped,
// so the exit code that the caller returns next still describes the work itself.
void ClientProgram::quit(WriterConnection& connection) {
  try {
    connection.callChecked("quit");
  } catch (Exception* e) {
    // The work is done; a server that went away before the goodbye changes nothing.
    std::unique_ptr<Exception> owned(e);
  }
}

// Makes `name` the session that the following commands fill. With a name, `replace` chooses
// between newSession, which starts afresh, and openSession, which adds to what is there. Without
// one the session is new anyway, so `replace` has no effect.
void ClientProgram::openSession(WriterConnection& connection, const std::string& name, bool replace) {
  if (name.empty()) {
    note("no session name given: the server removes this session when the connection ends");
    connection.call("newSession", chatter());
    return;
  }
  if (user_.empty()) note("not logged in: the server keeps the session only while the connection lasts");
  std::string line = std::string(replace ? "newSession " : "openSession ") + encoded(name);
  if (line.size() > WriterConnection::kMaxLine) throw new UsageError("session name too long");
  connection.call(line, chatter());
}

// Connects without identifying, so it asks for no password even when a user is configured. That
// makes it a quick test of host and port.
int ClientProgram::cmdHello(const Items& items) {
  expectOperands(operands(items), 0, 0);
  std::unique_ptr<WriterConnection> connection = connect(false);
  for (const std::string& line : connection->greeting()) printLine(NameCodec::printable(line));
  for (const std::string& line : connection->features().lines()) printLine("feature " + NameCodec::printable(line));
  quit(*connection);
  return kSuccess;
}

// Works in two halves. The first builds the plan from the local files, checks names and lengths
// and prepares the job of --burn, all without a connection. The second connects, opens the session
// and sends. Mistakes that can be found locally therefore stop the upload before the server's
// session is touched, which matters most with --replace.
int ClientProgram::cmdUpload(const Items& items) {
  std::string session = optionValue(items, "session");
  bool burn = hasOption(items, "burn");
  UploadPlan plan;
  std::string local;  // where -C has led, as tar's -C does; empty: the working directory
  std::string into;
  // The items are taken in the order given, because -C and --into act on the ones after them. In
  // "-C /srv a -t docs b", /srv/a goes to the top of the data track and /srv/b into docs.
  for (const auto& item : items) {
    if (item.option == "directory") local = localDirectory(local, item.value);
    if (item.option == "into") into = UploadPlan::remoteDirectory(item.value);
    if (item.option == "iso") plan.addTrack(localPath(local, item.value), "iso");
    if (item.option == "audio") plan.addTrack(localPath(local, item.value), "");
    if (item.isOperand()) plan.addPath(localPath(local, item.value), into);
    // The parser accepts the job options even without --burn, since they are in upload's option
    // table. This list names upload's own options so that the others can be refused when no job
    // follows. The empty string at the end stands for operands, which have no option name.
    static const char* const kUploadOwn[] = {"session", "replace", "directory", "into", "iso", "audio", "burn", "help", ""};
    bool own = false;
    for (const char* o : kUploadOwn) own = own || item.option == o;
    if (!own && !burn) throw new UsageError("--" + item.option + " belongs to --burn");
  }
  // A plan that has problems but no items passes this test, so that the actual problems are shown
  // below instead of this general message.
  if (plan.items().empty() && plan.problems().empty()) throw new UsageError("nothing to upload");
  std::vector<std::string> problems = plan.problems();
  for (const UploadPlan::Item& item : plan.items()) {
    // The session would otherwise be left half filled when the server's line limit is met in the
    // middle of the upload.
    if (Uploader::longestLine(item) > WriterConnection::kMaxLine) {
      problems.push_back("the name is too long for the server's command line: " +
                         NameCodec::printable(item.remotePath));
    }
  }
  if (!problems.empty()) {
    // Every problem is printed, so the user can mend them in one go. The exception then adds the
    // summary, and run() returns kFailed.
    for (const std::string& p : problems) std::fprintf(stderr, "TRVclient: %s\n", p.c_str());
    throw new Exception("nothing was sent");
  }
  for (const std::string& n : plan.notes()) note(n);
  JobPlan burnPlan;
  // Done before connecting, so a wrong medium or number of copies is reported before a long upload
  // rather than after it.
  if (burn) burnPlan = planJob(items, JobMonitor::Kind::kSession);

  std::unique_ptr<WriterConnection> connection = connect();
  // Refers into the connection object and is valid as long as that exists.
  const FeatureHints& features = connection->features();
  for (const UploadPlan::Item& item : plan.items()) {
    // Refused at once rather than after the server has swallowed the whole track.
    const std::string& t = item.trackType;
    if ((t == "wav" || t == "mp3" || t == "ogg") && !features.audioCD()) {
      throw new ServerRefusal("the server has no audio CD support");
    }
    if (t == "mp3" && !features.mp3()) throw new ServerRefusal("the server does not decode MP3");
    if (t == "ogg" && !features.ogg()) throw new ServerRefusal("the server does not decode Ogg");
  }
  openSession(*connection, session, hasOption(items, "replace"));

  // The terminal is tested again although chatty_ often implies it: with -v, chatty_ is also true
  // when standard error goes to a file, and a progress bar has no place there.
  ProgressMeter meter(STDERR_FILENO, chatty_ && isatty(STDERR_FILENO), plan.totalBytes());
  Uploader uploader(*connection, meter);
  uploader.run(plan);
  if (burn) {
    note("sent " + ProgressMeter::formatBytes(uploader.bytesSent()) + "; writing the session");
    // The session is left open for the job, so closeSession is not sent on this path. runJob()
    // also ends the connection.
    return runJob(*connection, burnPlan, "burnSession");
  }
  // Closing makes the server write the session's counts.
  connection->call("closeSession");
  // Standard output stays empty; the summary is a note, so it goes to standard error and is
  // dropped with --quiet.
  note("sent " + std::to_string(plan.count(UploadPlan::Item::Kind::kFile)) + " files, " +
       std::to_string(plan.count(UploadPlan::Item::Kind::kDirectory)) + " directories and " +
       std::to_string(plan.count(UploadPlan::Item::Kind::kTrack)) + " tracks (" +
       ProgressMeter::formatBytes(uploader.bytesSent()) + ")" +
       (session.empty() ? std::string() : " into the session " + NameCodec::printable(session)));
  quit(*connection);
  return kSuccess;
}

// Translates the job options without sending anything, so the commands can call it before
// connect(). The lines wait in the plan until runJob() sends them, and `settings` is filled on the
// way.
ClientProgram::JobPlan ClientProgram::planJob(const Items& items, JobMonitor::Kind kind) {
  JobPlan plan;
  plan.lines = jobOptionLines(items, kind, plan.settings);
  return plan;
}

// Sends the option lines, then the job line, and turns the outcome into the exit code. The
// connection must already be identified and, for burnSession, have its session open. The
// connection is also ended here for each known outcome, so callers return the result directly.
int ClientProgram::runJob(WriterConnection& connection, const JobPlan& plan, const std::string& jobLine) {
  // A copy, because the plan is constant and the values that depend on the terminal and the
  // timeout are added below.
  JobRunner::Settings settings = plan.settings;
  for (const auto& [option, line] : plan.lines) {
    // callChecked() hands a refusal back as a reply, so the message can name the option that
    // caused it.
    WriterConnection::Reply reply = connection.callChecked(line, chatter());
    if (!reply.ok()) throw new ServerRefusal("--" + option + ": " + reply.final.text);
  }
  settings.verbose = verbose_ && !quiet_;
  settings.notes = chatty_;
  settings.bars = chatty_ && isatty(STDERR_FILENO);
  // A question needs a terminal to be shown on and one to be answered from, so both streams are
  // tested.
  settings.interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
  // The server's own limits end a silent tool (cdrecord's is an hour); a waiting
  // reservation is silent for its whole time.
  int idle = connectionOptions_.idleSeconds;
  // A limit of 600 seconds is raised to 3700, a little over the hour that cdrecord may stay
  // silent; 5000 stays as it is. 0 stays 0, so a limit that was switched off is not brought back
  // by the maximum.
  settings.silenceSeconds = idle == 0 ? 0 : std::max(idle, 3700);

  JobRunner runner(connection, settings);
  // "multi" goes on the job line itself. The option exists in kSessionOptions alone, so "burnCopy"
  // and "blank" do not get the word.
  JobRunner::Result result = runner.run(jobLine + (settings.multi ? " multi" : ""));
  // For an offline job the first message is the result rather than a complaint, so it is left to
  // the branch below, which prints it on standard output.
  for (const std::string& message : result.messages) {
    if (result.outcome != JobRunner::Outcome::kOffline) std::fprintf(stderr, "TRVclient: %s\n", message.c_str());
  }
  switch (result.outcome) {
    case JobRunner::Outcome::kOffline:
      // The server answers nothing more on this connection.
      if (!quiet_) printLine(result.messages.front());
      connection.close();
      return kSuccess;
    case JobRunner::Outcome::kDone:
      // The summary is the command's result and goes to standard output, where --quiet is the one
      // thing that suppresses it.
      if (!quiet_) printLine(result.summary);
      quit(connection);
      return kSuccess;
    case JobRunner::Outcome::kRefused:
      quit(connection);
      return kFailed;
    case JobRunner::Outcome::kFailed:
      quit(connection);
      // Kept apart from a refusal so that a script can tell that the writer had already taken the
      // disc.
      return kJobFailed;
    case JobRunner::Outcome::kCancelled:
      quit(connection);
      return kInterrupted;
  }
  // Reached only for a value outside the cases above, each of which returns.
  return kFailed;
}

// Checks the session name and the job options first, then connects, opens the session and runs the
// job on the same connection. The session has to be open before runJob() sends its option lines
// and "burnSession".
int ClientProgram::cmdBurn(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 1, 1);
  std::string line = "openSession " + encoded(ops[0]);
  if (line.size() > WriterConnection::kMaxLine) throw new UsageError("session name too long");
  JobPlan plan = planJob(items, JobMonitor::Kind::kSession);
  std::unique_ptr<WriterConnection> connection = connect();
  connection->call(line, chatter());
  return runJob(*connection, plan, "burnSession");
}

// Needs no session, because the source is the disc in the server's drive; the options and the job
// line are all that is sent.
int ClientProgram::cmdCopy(const Items& items) {
  expectOperands(operands(items), 0, 0);
  JobPlan plan = planJob(items, JobMonitor::Kind::kCopy);
  std::unique_ptr<WriterConnection> connection = connect();
  return runJob(*connection, plan, "burnCopy");
}

int ClientProgram::cmdBlank(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 0, 1);
  // The word is matched against the three known types, so it can go into the job line without
  // encoding.
  std::string type = ops.empty() ? "fast" : ops[0];
  if (type != "fast" && type != "all" && type != "session") throw new UsageError("blank takes fast, all or session");
  JobPlan plan = planJob(items, JobMonitor::Kind::kBlank);
  std::unique_ptr<WriterConnection> connection = connect();
  return runJob(*connection, plan, "blank " + type);
}

// Asks for the status document at the same host and port but does not go through connect(): there
// is no login and no password prompt.
int ClientProgram::cmdStatus(const Items& items) {
  expectOperands(operands(items), 0, 0);
  int interval = parseCount("interval", optionValue(items, "interval", "2"), 1);
  bool json = hasOption(items, "json");
  bool watch = hasOption(items, "watch");
  // Fetches and formats anew at each call, so the watch loop gets fresh figures. A failed request
  // throws out of it and ends the command, watched or not.
  auto table = [this, json, watch] {
    Json status = StatusTable::parse(StatusRequest::get(connectionOptions_.host, connectionOptions_.port,
                                                        "/status.json", connectionOptions_.idleSeconds));
    // Watched, each document is one line, as line-by-line readers of a stream want them.
    if (json) return status.dump(watch ? -1 : 2, ' ', false, Json::error_handler_t::replace) + "\n";
    return StatusTable::format(
        status, "http://" + (connectionOptions_.host.find(':') != std::string::npos ? "[" + connectionOptions_.host + "]"
                                                                                      : connectionOptions_.host) +
                    ":" + std::to_string(connectionOptions_.port));
  };
  if (!watch) {
    std::fputs(table().c_str(), stdout);
    return kSuccess;
  }
  // JSON output is never treated as a screen, so the control sequences below cannot get into a
  // document.
  bool terminal = isatty(STDOUT_FILENO) && !json;
  try {
    for (;;) {
      // A terminal shows the newest table in place; a file gets one after another.
      std::string text = table();
      // The sequences move the cursor to the top left and clear the rest of the screen. The text
      // has been fetched before this, so the old table stays visible until the new one is ready.
      // Elsewhere an empty line separates two tables, while JSON already ends in its newline.
      std::fputs(terminal ? ("\033[H\033[J" + text).c_str() : (json ? text : text + "\n").c_str(), stdout);
      // Output to a pipe is buffered in blocks, and a reader would otherwise see several rounds
      // late and at once.
      std::fflush(stdout);
      // The wait is cut into tenths of a second so that Ctrl-C is noticed quickly: an interval of
      // 2 makes 20 rounds of 100 ms.
      for (int tenths = 0; tenths < interval * 10; ++tenths) {
        Interrupted::check();
        usleep(100 * 1000);
      }
    }
  } catch (Interrupted* e) {
    // Ctrl-C is the way to end watching.
    std::unique_ptr<Exception> owned(e);
    // Caught here, the interrupt does not reach run(), so the exit status is 0 and not 130.
    return kSuccess;
  }
}

// Lists the session names, one per hint of the reply. With -l each name costs a further request on
// the same connection, so a long list takes correspondingly longer.
int ClientProgram::cmdSessions(const Items& items) {
  expectOperands(operands(items), 0, 0);
  std::unique_ptr<WriterConnection> connection = connect();
  WriterConnection::Reply reply = connection->call("listSessions", chatter());
  bool counts = hasOption(items, "long");
  bool json = hasOption(items, "json");
  Json sessions = Json::array();
  for (const std::string& name : reply.hints()) {
    std::vector<std::string> hints;
    // An empty name is skipped because encoded() would throw a usage error for it.
    if (counts && !name.empty()) hints = connection->call("getSessionInfo " + encoded(name), chatter()).hints();
    if (json) {
      // The name goes in as received, since the JSON writer does its own escaping; printable() is
      // for the text form below. Without -l there are no hints and the object has just the name.
      Json session = {{"name", name}};
      addHintMembers(session, hints);
      sessions.push_back(std::move(session));
      continue;
    }
    std::string line = NameCodec::printable(name);
    for (const std::string& hint : hints) line += "  " + NameCodec::printable(hint);
    printLine(line);
  }
  // The document is printed when the replies are complete, so a failure on the way leaves no half
  // document on standard output. The text form prints line by line instead.
  if (json) printJson({{"sessions", std::move(sessions)}});
  quit(*connection);
  return kSuccess;
}

int ClientProgram::cmdInfo(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 1, 1);
  std::unique_ptr<WriterConnection> connection = connect();
  WriterConnection::Reply reply = connection->call("getSessionInfo " + encoded(ops[0]), chatter());
  if (hasOption(items, "json")) {
    // The name in the document is the operand as typed, not an answer of the server.
    Json info = {{"name", ops[0]}};
    addHintMembers(info, reply.hints());
    printJson(info);
  } else {
    for (const std::string& hint : reply.hints()) printLine(NameCodec::printable(hint));
  }
  quit(*connection);
  return kSuccess;
}

// Shows one directory of the server's export directory, "/" when none is given. --encoded and
// --json can be combined: the JSON then holds the names with their escapes.
int ClientProgram::cmdList(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 0, 1);
  bool raw = hasOption(items, "encoded");
  bool json = hasOption(items, "json");
  std::string directory = ops.empty() ? "/" : ops[0];
  std::unique_ptr<WriterConnection> connection = connect();
  WriterConnection::Reply reply = connection->call("list " + encoded(directory), chatter());
  Json entries = Json::array();
  for (const std::string& hint : reply.hints()) {
    // Without JSON, --encoded shows the hint as a whole, so the columns are not aligned.
    if (raw && !json) {
      printLine(NameCodec::printable(hint));
      continue;
    }
    ExportEntry e = ExportEntry::read(hint, true);
    // Decoded only after the entry has been split at its blanks; an escaped blank in the name
    // would otherwise tear it in two.
    std::string name = raw ? e.name : NameCodec::decodeName(e.name);
    if (json) {
      Json entry = {{"name", name}};
      // Added after the name, and the ordered JSON type keeps that order, so the name comes first
      // in each entry.
      entry.update(e.json());
      entries.push_back(std::move(entry));
      continue;
    }
    // Sizes are set flush right in twelve columns: "4096" gets eight blanks in front. The
    // comparison keeps the unsigned subtraction from wrapping for longer figures, which are
    // printed in full.
    std::string line = e.kind + " " + std::string(e.size.size() < 12 ? 12 - e.size.size() : 0, ' ') + e.size + " " +
                       NameCodec::printable(name);
    if (!e.audio.empty()) line += "  (" + e.audio + " " + e.seconds + " s)";
    printLine(line);
  }
  if (json) printJson({{"path", directory}, {"entries", std::move(entries)}});
  quit(*connection);
  return kSuccess;
}

// Works like cmdList() for a single path. The reply carries no name, so the entry is read with
// `named` false and the document shows the path that was asked for.
int ClientProgram::cmdStat(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 1, 1);
  std::unique_ptr<WriterConnection> connection = connect();
  WriterConnection::Reply reply = connection->call("stat " + encoded(ops[0]), chatter());
  if (hasOption(items, "json")) {
    Json entry = {{"path", ops[0]}};
    std::vector<std::string> hints = reply.hints();
    // Only the first hint describes the path. Without one the document holds the path alone.
    if (!hints.empty()) entry.update(ExportEntry::read(hints.front(), false).json());
    printJson(entry);
  } else {
    for (const std::string& hint : reply.hints()) printLine(NameCodec::printable(hint));
  }
  quit(*connection);
  return kSuccess;
}

// Puts together and checks all command lines before it connects. A path that cannot be sent is
// thus found before openSession() runs, which with --replace would already have dropped the old
// contents.
int ClientProgram::cmdLink(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 1, 1000);
  std::string session = optionValue(items, "session");
  if (session.empty()) throw new UsageError("link needs a session (-s NAME)");
  if (hasOption(items, "directory")) {
    throw new UsageError("link sends no local files, so -C has no place here; the directory inside the data track "
                         "is --into DIR");
  }
  std::string directory = UploadPlan::remoteDirectory(optionValue(items, "into"));
  std::string as = optionValue(items, "as");
  std::string track = optionValue(items, "track");
  if (!as.empty() && ops.size() > 1) throw new UsageError("--as names one link only");
  // The linkTrack command carries a path and a type and nothing else, so a name or directory could
  // not be passed on.
  if (!track.empty() && (!as.empty() || !directory.empty())) {
    throw new UsageError("a track has no name or directory");
  }
  std::vector<std::string> lines;
  for (const std::string& serverPath : ops) {
    if (!track.empty()) {
      lines.push_back("linkTrack " + encoded(serverPath) + " " + encoded(track));
    } else {
      // Without --as the link takes the last part of the server path: "/music/a.ogg" with "--into
      // docs" becomes "docs/a.ogg".
      std::string name = as.empty() ? baseName(serverPath) : UploadPlan::remoteDirectory(as);
      // A server path of "/" leaves no name, and "." or ".." would name a directory rather than a
      // new entry.
      if (name.empty() || name == "/" || name == "." || name == "..") {
        throw new UsageError("no name for the link to " + NameCodec::printable(serverPath));
      }
      std::string remote = directory.empty() ? name : directory + "/" + name;
      lines.push_back("linkFile " + encoded(serverPath) + " " + encoded(remote));
    }
    if (lines.back().size() > WriterConnection::kMaxLine) {
      throw new UsageError("path too long for the server's command line: " + NameCodec::printable(serverPath));
    }
  }
  std::unique_ptr<WriterConnection> connection = connect();
  openSession(*connection, session, hasOption(items, "replace"));
  for (const std::string& line : lines) connection->call(line, chatter());
  // Closed as in cmdUpload(), so that the server writes the session's counts, which sessions and
  // info then show.
  connection->call("closeSession");
  quit(*connection);
  return kSuccess;
}

// The account asked for is separate from the one in user_: when a user is set, connect() still
// logs in with that one first. The password does not pass through the client.
int ClientProgram::cmdUserAdd(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 2, 2);
  std::unique_ptr<WriterConnection> connection = connect();
  connection->call("newAccount " + encoded(ops[0]) + " " + encoded(ops[1]), chatter());
  note("account " + NameCodec::printable(ops[0]) + " added; its password goes by mail to " +
       NameCodec::printable(ops[1]));
  quit(*connection);
  return kSuccess;
}

// Two passwords are involved. The new one is obtained and checked first; connect() then gets the
// current one and logs in, and changePassword applies to that account. This is why an anonymous
// user is refused at the start.
int ClientProgram::cmdPasswd(const Items& items) {
  expectOperands(operands(items), 0, 0);
  if (user_.empty()) throw new UsageError("passwd needs the account (--user USER)");
  std::string fresh = PasswordSource::obtainNew(optionValue(items, "new-password-file"), kNewPasswordEnv);
  if (fresh.empty()) throw new UsageError("empty password");
  std::string line = "changePassword " + encoded(fresh);
  // Checked before connecting, on the encoded line, like the other commands with a single
  // argument.
  if (line.size() > WriterConnection::kMaxLine) throw new UsageError("password too long");
  std::unique_ptr<WriterConnection> connection = connect();
  connection->call(line, chatter());
  quit(*connection);
  return kSuccess;
}

// Three actions share this command. list and load return from their own blocks, and what remains
// is save. The bounds given to expectOperands() count the action word itself, so "load NAME" has
// two operands.
int ClientProgram::cmdProject(const Items& items) {
  std::vector<std::string> ops = operands(items);
  if (ops.empty()) throw new UsageError("project needs save, load or list");
  const std::string& action = ops[0];
  if (action == "list") {
    expectOperands(ops, 1, 1);
    std::unique_ptr<WriterConnection> connection = connect();
    WriterConnection::Reply reply = connection->call("listProjects", chatter());
    for (const std::string& hint : reply.hints()) {
      // "name files tracks kilobytes seconds-since-1970"
      std::istringstream in(hint);
      std::string name;
      // Starting from 0 means that figures missing at the end of a hint are shown as 0, and a time
      // of 0 as "-".
      long long files = 0, tracks = 0, kb = 0, saved = 0;
      in >> name >> files >> tracks >> kb >> saved;
      char when[32] = "-";
      time_t t = static_cast<time_t>(saved);
      tm local{};
      // Shown in the local time zone of the user. When the conversion is not possible, `when`
      // keeps its "-".
      if (saved > 0 && localtime_r(&t, &local) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
      char figures[96];
      snprintf(figures, sizeof figures, "  %lld files  %lld tracks  %lld KB  %s", files, tracks, kb, when);
      // The name is joined outside the fixed buffer, so its length does not matter.
      printLine(NameCodec::printable(NameCodec::decodeName(name)) + figures);
    }
    quit(*connection);
    return kSuccess;
  }
  if (action == "load") {
    expectOperands(ops, 2, 2);
    std::unique_ptr<WriterConnection> connection = connect();
    WriterConnection::Reply reply = connection->call("loadProject " + encoded(ops[1]), chatter());
    // Printed as received, without printable(), so that the output can be stored in a file and
    // given to "project save" again.
    for (const std::string& line : reply.hints()) printLine(line);
    quit(*connection);
    return kSuccess;
  }
  if (action != "save") throw new UsageError("project needs save, load or list, not " + NameCodec::printable(action));
  expectOperands(ops, 2, 3);
  // A missing file name and "-" both mean standard input.
  bool fromStdin = ops.size() == 2 || ops[2] == "-";
  // The password would be read from the same stream as the project lines. Without a user no
  // password is read, so the combination is allowed then.
  if (fromStdin && passwordFile_ == "-" && !user_.empty()) {
    throw new UsageError("standard input cannot hold both the password and the project");
  }

  // The whole project is read and checked before the connection is made. A bad line near the end
  // therefore leaves a project already stored under this name as it was.
  std::vector<std::string> lines;
  {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (!fromStdin) {
      file.open(ops[2]);
      if (!file) throw new Exception("cannot open %s", NameCodec::printable(ops[2]).c_str());
      in = &file;
    }
    int number = 0;
    for (std::string line; std::getline(*in, line);) {
      // Counted before empty lines are skipped, so the number in a message matches the file.
      ++number;
      // Lets files with CRLF line ends through; the carriage return would otherwise fail the test
      // for control characters.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      // Any other word would not be recorded but run, and would end the project.
      std::string where = "project line " + std::to_string(number);
      for (char c : line) {
        // The cast matters where char is signed: bytes of UTF-8 names would be negative there and
        // count as control characters. A tab is below 0x20 and is refused as well.
        if (static_cast<unsigned char>(c) < 0x20) throw new UsageError(where + " holds a control character");
      }
      if (line.size() > WriterConnection::kMaxLine) throw new UsageError(where + " is too long");
      if (!isRecordable(firstWord(line))) {
        throw new UsageError(where + " is no project command (add, boot, medium, mkdir, mv, rm, type)");
      }
      // Kept as written and sent later without encoded(), because the file holds finished command
      // lines such as "project load" prints.
      lines.push_back(line);
    }
  }
  std::unique_ptr<WriterConnection> connection = connect();
  // From here on the server records what it is sent, so the project's lines have to follow
  // directly, with no other command between them.
  connection->call("saveProject " + encoded(ops[1]), chatter());
  for (const std::string& line : lines) connection->call(line, chatter());
  // Any command that is not recorded closes the project file.
  connection->call("noop");
  quit(*connection);
  return kSuccess;
}

// Explains the client, or one command when its name is given. dispatch() calls it without
// settle(), so it must not rely on the host, port or user being settled.
int ClientProgram::cmdHelp(const Items& items) {
  std::vector<std::string> ops = operands(items);
  expectOperands(ops, 0, 1);
  if (ops.empty()) {
    printHelp(nullptr);
    return kSuccess;
  }
  const Command* command = findCommand(ops[0]);
  if (command == nullptr) throw new UsageError("unknown command " + NameCodec::printable(ops[0]));
  printHelp(command);
  return kSuccess;
}
