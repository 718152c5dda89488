// Tests of the client's pieces that need no server: escapes, reply lines, greeting
// hints, command-line parsing, the progress lines, upload plans and their commands,
// and what a job's reply lines mean.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ClientConfig.h"
#include "client/CommandArguments.h"
#include "client/FeatureHints.h"
#include "client/JobDisplay.h"
#include "client/JobMonitor.h"
#include "client/NameCodec.h"
#include "client/ProgressMeter.h"
#include "client/ReplyLine.h"
#include "client/StatusTable.h"
#include "client/UploadPlan.h"
#include "client/Uploader.h"
#include "client/UsageError.h"
#include "support/TempDir.h"
#include "support/ThrownMessage.h"

namespace {

// The server's reading of an argument word at protocol level 4, with its
// `useUTF8` setting either way: what a name turns into on the server's disc.
std::string serverDecode(const std::string& word, bool useUTF8) {
  // Gives -1 for a character that is no hex digit, so callers test for a digit by its sign.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  // The loop header doesn't advance i; each branch below moves past what it has consumed.
  for (size_t i = 0; i < word.size();) {
    if (word[i] != '%') {
      out += word[i++];
      continue;
    }
    int code = -1;
    size_t len = 0;
    // The long form %uXXXX is six characters, so index i + 5 must still lie inside the word.
    if (i + 5 < word.size() && word[i + 1] == 'u') {
      code = 0;
      // A bad digit sets code to -1 and ends the loop, but len becomes 6 all the same. The
      // two-digit form can't match then, because 'u' is no hex digit, so the six characters turn
      // into a single '_'.
      for (int k = 2; k < 6 && code >= 0; ++k) code = hex(word[i + k]) < 0 ? -1 : code * 16 + hex(word[i + k]);
      len = 6;
    }
    // Two-digit form: "%41" gives 4 * 16 + 1 = 65, the letter A.
    if (code < 0 && i + 2 < word.size() + 0 && hex(word[i + 1]) >= 0 && hex(word[i + 2]) >= 0) {
      code = hex(word[i + 1]) * 16 + hex(word[i + 2]);
      len = 3;
    }
    // Code 0 and broken escapes come out as '_'. With no form recognised only the '%' is skipped,
    // so "%zz" becomes "_zz".
    if (code <= 0) {
      out += '_';
      i += len == 0 ? 1 : len;
      continue;
    }
    i += len;
    if (code < 128) {
      out += static_cast<char>(code);
    } else if (useUTF8) {
      if (code < 2048) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        // Three-byte form, for example 0x20AC: the top four bits give E2, the middle six 82 and
        // the low six AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      // Without UTF-8 a code is one byte at most; a larger one has no place and becomes '_'.
      out += code < 256 ? static_cast<char>(code) : '_';
    }
  }
  return out;
}

// The server's split of a command line into words.
std::vector<std::string> serverWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    size_t blank = line.find(' ', i);
    if (blank == std::string::npos) blank = line.size();
    // Runs of blanks give no empty words. A blank left bare in a name would therefore change the
    // word count, which the round-trip test checks.
    if (blank > i) words.push_back(line.substr(i, blank - i));
    i = blank + 1;
  }
  return words;
}

// Each name is encoded, put into a putFile line, split as the server splits it and decoded under
// both settings. Both must return the same bytes, which works only if bytes from 0x80 up travel
// unescaped. A literal "%41" in a name must also survive: its '%' is sent as %25, so it doesn't
// decode to A.
TEST(NameCodecTest, ArgumentsReachTheServerByteForByteWhateverItsUtf8Setting) {
  const std::vector<std::string> names = {
      "plain.txt",
      "two  blanks and a tab\there",
      "100% sure %41",
      "-leading minus",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",  // UTF-8 of two and three bytes, and four
      "latin1 \xe9\xff",                              // bytes that are no UTF-8
      "line\nfeed\rreturn\x7f\x01",
      "back\\slash_under",
      std::string(250, 'x') + "\xc3\xa4",
  };
  for (const std::string& name : names) {
    std::string word = NameCodec::encodeArgument(name);
    std::string line = "putFile " + word + " 5 644 0";
    // The server refuses lines with control bytes and splits at blanks.
    for (char c : line) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20) << NameCodec::printable(name);
    std::vector<std::string> words = serverWords(line);
    // The command, the name, the size, the mode and the time make five words; more would mean that
    // the name was split.
    ASSERT_EQ(words.size(), 5u) << NameCodec::printable(name);
    EXPECT_EQ(serverDecode(words[1], false), name) << NameCodec::printable(name);
    EXPECT_EQ(serverDecode(words[1], true), name) << NameCodec::printable(name);
  }
}

TEST(NameCodecTest, ArgumentsEscapeOnlyWhatTheServerTakesApart) {
  // Every escape costs two more bytes of a line the server cuts at 1022.
  EXPECT_EQ(NameCodec::encodeArgument("a b%c"), "a%20b%25c");
  // A leading minus, slashes and backslashes pass through as they are.
  EXPECT_EQ(NameCodec::encodeArgument("-x.y~z/\\"), "-x.y~z/\\");
  EXPECT_EQ(NameCodec::encodeArgument("\xc3\xa9"), "\xc3\xa9");
  // The explicit length takes exactly three bytes. The escapes use upper-case digits, and 0x7F is
  // escaped along with the codes below 0x20.
  EXPECT_EQ(NameCodec::encodeArgument(std::string("\x01\x1f\x7f", 3)), "%01%1F%7F");
}

// Here an escape holds a character code and the result is UTF-8, so %E9 turns into two bytes.
// Unlike serverDecode, which writes '_' for a broken escape, decodeName leaves it in the text.
TEST(NameCodecTest, ListedNamesDecode) {
  struct Case {
    const char* encoded;
    const char* bytes;
  } cases[] = {
      {"a%20b", "a b"},
      {"100%25", "100%"},
      {"caf%E9", "caf\xc3\xa9"},             // a code below 256 comes as two hex digits
      {"%u20AC%u00e9", "\xe2\x82\xac\xc3\xa9"},  // four digits above 255, any letter case
      {"%zz%", "%zz%"},                      // no escape: kept as it stands
      {"%u12", "%u12"},
      {"%0A", "\n"},
      {"%00x", "%00x"},  // code 0 never names a byte
  };
  for (const Case& c : cases) EXPECT_EQ(NameCodec::decodeName(c.encoded), c.bytes) << c.encoded;
}

// Only control bytes are escaped for display. A plain '%' stays, so the result is for reading and
// can't be decoded back without doubt: "%0A" may have been a line feed or those three characters.
TEST(NameCodecTest, PrintableKeepsOneEntryOnOneLine) {
  EXPECT_EQ(NameCodec::printable("a\nb\tc\x7f"), "a%0Ab%09c%7F");
  EXPECT_EQ(NameCodec::printable("caf\xc3\xa9 50%"), "caf\xc3\xa9 50%");
}

// The first word decides the kind and must match as a whole, so "OKAY" isn't "OK". Lines of
// unknown kind are still split into word and text, and a trailing carriage return is dropped.
TEST(ReplyLineTest, LineWordsAndTexts) {
  struct Case {
    const char* line;
    ReplyLine::Kind kind;
    const char* word;
    const char* text;
    int number;
  } cases[] = {
      {"OK", ReplyLine::Kind::kOk, "OK", "", -1},
      {"OK connected", ReplyLine::Kind::kOk, "OK", "connected", -1},
      {"OK LOGIN completed\r", ReplyLine::Kind::kOk, "OK", "LOGIN completed", -1},
      {"ERR file name contains /../", ReplyLine::Kind::kError, "ERR", "file name contains /../", -1},
      {"INFO TRVserver Pro 2.6.4c", ReplyLine::Kind::kInfo, "INFO", "TRVserver Pro 2.6.4c", -1},
      {"HINT files 3", ReplyLine::Kind::kHint, "HINT", "files 3", -1},
      {"199 0 idle", ReplyLine::Kind::kNumbered, "199", "0 idle", 199},
      {"CDRECORD Track 01: 3 MB", ReplyLine::Kind::kOther, "CDRECORD", "Track 01: 3 MB", -1},
      {"OKAY no", ReplyLine::Kind::kOther, "OKAY", "no", -1},
      {"99999999999 big", ReplyLine::Kind::kOther, "99999999999", "big", -1},
      {"", ReplyLine::Kind::kOther, "", "", -1},
  };
  for (const Case& c : cases) {
    ReplyLine r = ReplyLine::parse(c.line);
    EXPECT_EQ(r.kind, c.kind) << c.line;
    EXPECT_EQ(r.word, c.word) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
    // The number is -1 unless the line is kNumbered. Digits that don't fit an int, as in
    // 99999999999, make the line kOther instead of giving a wrapped number.
    EXPECT_EQ(r.number, c.number) << c.line;
  }
}

// A hint's first word is its name and the rest its values. Unknown names are kept and can be asked
// for with has(), so a newer server's hints do no harm.
TEST(FeatureHintsTest, GreetingHintsAreRead) {
  FeatureHints hints;
  for (const char* line : {"anonymousUse", "audioCDSupport", "defaultSpeed 8 4 2", "maxCopies 5", "maxSpeed 16",
                           "mp3", "DVD-R DVD+RW DVD-R", "managedAccounts", "somethingNew 1"}) {
    hints.add(line);
  }
  EXPECT_TRUE(hints.anonymousUse());
  EXPECT_TRUE(hints.audioCD());
  EXPECT_TRUE(hints.mp3());
  EXPECT_FALSE(hints.ogg());
  EXPECT_TRUE(hints.managedAccounts());
  EXPECT_TRUE(hints.has("somethingNew"));
  EXPECT_EQ(hints.maxCopies(), 5);
  EXPECT_EQ(hints.maxSpeed(), 16);
  EXPECT_EQ(hints.defaultSpeeds(), (std::vector<int>{8, 4, 2}));
  // The repeated DVD-R is listed once, at its first position.
  EXPECT_EQ(hints.dvdMedia(), (std::vector<std::string>{"DVD-R", "DVD+RW"}));
  // The raw lines are all kept, the unknown one among them.
  EXPECT_EQ(hints.lines().size(), 9u);

  FeatureHints bare;
  bare.add("maxCopies x");
  // A value that is no number leaves the default of one copy.
  EXPECT_EQ(bare.maxCopies(), 1);
  EXPECT_FALSE(bare.anonymousUse());
}

// Supplies one option table and a compact rendering of the parse result, so that the cases below
// can compare order, names and values in a single string.
class CommandArgumentsTest : public ::testing::Test {
 protected:
  // Each entry holds the long name, the letter and whether the option takes a value.
  std::vector<CommandArguments::Option> options_ = {
      {"port", 'p', true}, {"quiet", 'q', false}, {"verbose", 'v', false}, {"session", 's', true}};

  // Writes an operand as "@value;" and an option as "name=value;". The letter form appears under
  // its long name, so "-p5" gives "port=5;".
  std::string parsed(const std::vector<std::string>& args, size_t start = 0) const {
    std::string out;
    // With false as the last argument, parsing goes on past operands and options may follow them.
    for (const auto& item : CommandArguments::parse(options_, args, start, false)) {
      out += (item.isOperand() ? "@" : item.option + "=") + item.value + ";";
    }
    return out;
  }
};

// Letters can be bundled, and one that needs a value takes the rest of its word or else the next
// word: "-p12411" and "-qs name". After "--" the remaining words are operands, a second "--"
// included, and a lone "-" is an operand anywhere that no value is due.
TEST_F(CommandArgumentsTest, OptionsAndOperandsInOrder) {
  struct Case {
    std::vector<std::string> args;
    const char* parsed;
  } cases[] = {
      {{"-qv", "-p12411", "a"}, "quiet=;verbose=;port=12411;@a;"},
      {{"--port=1", "--session", "x y", "b", "-s", "z"}, "port=1;session=x y;@b;session=z;"},
      {{"-q", "--", "-s", "--port", "-", "--"}, "quiet=;@-s;@--port;@-;@--;"},
      {{"-", "-qs", "name"}, "@-;quiet=;session=name;"},
      // A value is the next word, whatever it looks like.
      {{"-s", "-", "--session", "--port", "-p", "", "x"}, "session=-;session=--port;port=;@x;"},
      {{"info", "help", "upload"}, "@info;@help;@upload;"},
      // Brackets and commas are parts of names like any others.
      {{"[a,b]", "-s", "[c,d]", "{}", "[]"}, "@[a,b];session=[c,d];@{};@[];"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.args), c.parsed) << c.parsed;
}

// With the stop flag set, parsing ends at the first operand, and next receives the index of the
// first word not consumed. For "-p 5 upload -q dir" that is 2, the command word. A "--" is
// consumed too, and with no operand next equals the number of words.
TEST_F(CommandArgumentsTest, GlobalOptionsEndAtTheCommandWord) {
  struct Case {
    std::vector<std::string> args;
    const char* global;
    size_t next;
  } cases[] = {
      {{"-p", "5", "upload", "-q", "dir"}, "port=5;", 2},
      {{"-q", "--", "-x", "a"}, "quiet=;", 2},
      {{"-v"}, "verbose=;", 1},
      {{"-s", "upload", "sessions", "-l"}, "session=upload;", 2},
  };
  for (const Case& c : cases) {
    size_t next = 0;
    std::string out;
    for (const auto& item : CommandArguments::parse(options_, c.args, 0, true, &next)) {
      out += item.option + "=" + item.value + ";";
    }
    EXPECT_EQ(out, c.global);
    EXPECT_EQ(next, c.next) << c.global;
  }
  // Starting at 3, just behind the command word at index 2, the same words yield the command's own
  // options.
  EXPECT_EQ(parsed({"-p", "5", "upload", "-q", "dir"}, 3), "quiet=;@dir;");
}

// A known option is named in its long form even when its letter was typed, so "-p" is reported as
// --port. An unknown letter within a bundle is reported alone: "-qx" complains of -x.
TEST_F(CommandArgumentsTest, BadOptionsAreUsageErrorsInTheClientsWords) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-x"}, "unknown option -x"},          {{"a", "--nope", "b"}, "unknown option --nope"},
      {{"-p"}, "option --port needs a value"}, {{"--port"}, "option --port needs a value"},
      {{"--quiet=yes"}, "option --quiet takes no value"}, {{"-qx"}, "unknown option -x"},
  };
  for (const Case& c : cases) {
    // The call is made twice because thrownMessage gives only the text; the type has to be checked
    // on the exception object itself.
    EXPECT_EQ(thrownMessage([&] { CommandArguments::parse(options_, c.args, 0, false); }), c.message);
    // The exception comes back as a pointer that the test owns; the unique_ptr frees it.
    std::unique_ptr<Exception> thrown = thrownBy([&] { CommandArguments::parse(options_, c.args, 0, false); });
    EXPECT_NE(dynamic_cast<UsageError*>(thrown.get()), nullptr) << c.message;
  }
}

// The arguments are the bytes done, the total, the seconds passed and the terminal width. One MiB
// in two seconds is 512 KiB/s, and the MiB still to go takes another two seconds at that rate.
TEST(ProgressMeterTest, LineShowsAmountsRateAndTimeLeft) {
  std::string line = ProgressMeter::format(1 << 20, 2 << 20, 2.0, 100);
  EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
  EXPECT_NE(line.find("1.0 MiB of 2.0 MiB"), std::string::npos) << line;
  EXPECT_NE(line.find("512.0 KiB/s"), std::string::npos) << line;
  EXPECT_NE(line.find("0:02 left"), std::string::npos) << line;
  EXPECT_NE(line.find("[##########"), std::string::npos) << line;
  EXPECT_LE(line.size(), 100u);

  // Before half a second no rate is guessed.
  std::string early = ProgressMeter::format(10, 1000, 0.1, 100);
  EXPECT_NE(early.find("--/s  --:-- left"), std::string::npos) << early;
  // A file that grew while it was sent must not make the figures wrap round.
  std::string over = ProgressMeter::format(3000, 1000, 1.0, 100);
  EXPECT_NE(over.find("100%"), std::string::npos) << over;
  EXPECT_NE(over.find("0:00 left"), std::string::npos) << over;
  // An empty transfer counts as complete, so a total of zero must not be divided by.
  EXPECT_NE(ProgressMeter::format(0, 0, 0.0, 100).find("100%"), std::string::npos);
}

// At 50 columns the bar is gone but the amounts remain. At 12 even those can't fit in full, and
// the line must still keep to the width.
TEST(ProgressMeterTest, NarrowTerminalsLoseTheBarFirst) {
  std::string narrow = ProgressMeter::format(5ULL << 20, 10ULL << 20, 1.0, 50);
  EXPECT_EQ(narrow.find('['), std::string::npos) << narrow;
  EXPECT_LE(narrow.size(), 50u);
  EXPECT_NE(narrow.find("5.0 MiB of 10.0 MiB"), std::string::npos) << narrow;
  EXPECT_LE(ProgressMeter::format(5, 10, 1.0, 12).size(), 12u);
}

// Feeds one monitor the reply lines of a job in order. The order matters, because later lines are
// read in the light of earlier ones: the key question names the writer reserved before it, and the
// percentage belongs to the current phase.
TEST(JobMonitorTest, ASessionJobFromQueueToFixating) {
  JobMonitor m(JobMonitor::Kind::kSession);
  using Event = JobMonitor::Event;
  using Phase = JobMonitor::Phase;
  // Lines take the same way as real replies, through ReplyLine::parse, before the monitor sees
  // them.
  auto take = [&m](const std::string& line) { return m.take(ReplyLine::parse(line)); };
  EXPECT_EQ(take("HINT rank 2"), Event::kWaiting);
  EXPECT_EQ(take("199 2 SIM DVD (x) 1.0 reserved by bob@host 00:09:12"), Event::kWaiting);
  take("199 1 SIM CD-RW 1.0 writing 45%");
  // The numbered writer lines don't disturb the rank from the hint.
  EXPECT_EQ(m.rank(), 2);
  // Writer 2 was announced before writer 1, so the list is ordered by writer number and not by
  // arrival.
  EXPECT_EQ(m.writers(), (std::vector<std::string>{"1 SIM CD-RW 1.0 writing 45%",
                                                   "2 SIM DVD (x) 1.0 reserved by bob@host 00:09:12"}));
  // The administrator's message names the writer; a description may hold brackets.
  take("INFO The CD-writer No. 2 (SIM DVD (x) 1.0) was reserved for 10 minutes.");
  // The hint says only that a writer was reserved; which one it is comes from the INFO line before
  // it. The description runs to the last bracket, so "(x)" stays inside it.
  EXPECT_EQ(take("HINT writer reserved"), Event::kReserved);
  EXPECT_EQ(m.writerNumber(), 2);
  EXPECT_EQ(m.writerDescription(), "SIM DVD (x) 1.0");
  // The 903 line alone raises no event; only the 905 line turns the matter into a question for the
  // user.
  EXPECT_EQ(take("903 Key: old, "), Event::kNothing);
  EXPECT_EQ(take("905 invalid user ID \"Key: old, \" -> eject"), Event::kQuestion);
  EXPECT_TRUE(m.question().wantsKey);
  EXPECT_NE(m.question().prompt.find("writer 2 is protected by the key \"Key: old, \""), std::string::npos);
  EXPECT_EQ(take("HINT CD detected"), Event::kDetected);
  EXPECT_EQ(take("HINT making image"), Event::kPhase);
  EXPECT_EQ(take("HINT percentDone 45.670000"), Event::kProgress);
  // The fraction is cut off, not rounded: 45.67 shows as 45.
  EXPECT_EQ(m.percent(), 45);
  EXPECT_EQ(take("MKISOFS Total extents scheduled to be written = 1000"), Event::kToolLine);
  // An extent is 2048 bytes, so 1000 of them make 2048000.
  EXPECT_EQ(m.bytesWritten(), 2048000u);
  EXPECT_EQ(take("HINT cdrecord started"), Event::kPhase);
  EXPECT_EQ(m.phase(), Phase::kWriting);
  // A new phase starts again at zero; the 45 of the image phase must not carry over into writing.
  EXPECT_EQ(m.percent(), 0);
  take("HINT Track 01: 3 of 12");
  // Track hints give amounts, and 3 of 12 makes 25 percent.
  EXPECT_EQ(m.percent(), 25);
  take("CDRECORD Track 01:    3 of   12 MB written (fifo  88%) [buf  99%]  16.0x.");
  EXPECT_EQ(m.fifo(), 88);
  take("CDRECORD Track 01: Total bytes read/written: 12582912/12582912 (6144 sectors).");
  // The exact byte total replaces the estimate made from extents.
  EXPECT_EQ(m.bytesWritten(), 12582912u);
  EXPECT_EQ(take("HINT fixating"), Event::kPhase);
  take("HINT percentDone 250");
  // Values above 100 are held at 100.
  EXPECT_EQ(m.percent(), 100);
  take("HINT CD was closed");
  EXPECT_TRUE(m.discClosed());
  // A blank job's tool start is blanking, and the other medium question names both.
  JobMonitor b(JobMonitor::Kind::kBlank);
  b.take(ReplyLine::parse("HINT cdrecord started"));
  EXPECT_EQ(b.phase(), Phase::kBlanking);
  // As with 903 and 905, the bare medium line asks nothing; the later one with both media does.
  // The question carries the command that answers it, and its prompt names the medium found before
  // the one expected.
  EXPECT_EQ(b.take(ReplyLine::parse("901 DVD-R")), Event::kNothing);
  EXPECT_EQ(b.take(ReplyLine::parse("901 DVD+RW expected, DVD-R found -> eject")), Event::kQuestion);
  EXPECT_EQ(b.question().answer, "setAcceptMedium");
  EXPECT_NE(b.question().prompt.find("is a DVD-R, not the DVD+RW asked for"), std::string::npos);
}

TEST(JobDisplayTest, BarAndWaitingLinesFitTheTerminal) {
  std::string bar = JobDisplay::barLine("writing", 50, "6 of 12 MB  fifo 97%", 100);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix. The
  // label is padded to a fixed width, which keeps bars of different phases aligned, and at 50
  // percent the bar is half filled.
  EXPECT_EQ(bar.rfind("writing       [####################--------------------]  50%  6 of 12 MB", 0), 0u) << bar;
  // A percentage above 100 is shown as 100.
  EXPECT_NE(JobDisplay::barLine("fixating", 130, "", 100).find("100%"), std::string::npos);
  std::string narrow = JobDisplay::barLine("verifying", 10, "", 20);
  EXPECT_EQ(narrow.find('['), std::string::npos) << narrow;
  EXPECT_LE(narrow.size(), 20u);
  // The rank comes first and the writers follow, separated by bars.
  EXPECT_EQ(JobDisplay::waitingLine(3, {"1 A free", "2 B writing 4%"}, 100),
            "waiting for a writer: rank 3 | 1 A free | 2 B writing 4%");
  // A writer text of 200 characters is cut so that the whole line fills exactly the 40 columns.
  EXPECT_EQ(JobDisplay::waitingLine(3, {std::string(200, 'x')}, 40).size(), 40u);
}

// The second argument is the path of the configuration. It heads the error messages, and its
// directory is the base for a relative password file.
TEST(ClientConfigTest, LinesAndTheirFaults) {
  // Comment lines and empty lines are skipped, and blanks around key and value as well as the
  // carriage return are trimmed.
  ClientConfig c = ClientConfig::parse(
      "# the writing server\n\n  host = burner.example.org \r\nport=12412\nuser=ann\npassword-file=pw\n", "/home/ann/.config/trvclient/config");
  EXPECT_EQ(c.host, "burner.example.org");
  EXPECT_EQ(c.port, 12412);
  EXPECT_EQ(c.user, "ann");
  // The relative "pw" is looked for beside the configuration; an absolute path, as in the next
  // check, is kept.
  EXPECT_EQ(c.passwordFile, "/home/ann/.config/trvclient/pw");
  EXPECT_EQ(ClientConfig::parse("user=a\npassword-file=/etc/pw", "c").passwordFile, "/etc/pw");
  // A key that isn't given stays unset, which differs from an empty value: "user=" is an error
  // below.
  EXPECT_FALSE(ClientConfig::parse("", "c").host.has_value());

  struct Bad {
    const char* text;
    const char* message;
  } cases[] = {
      {"host", "c line 1: no \"key=value\""},
      {"\nport=0", "c line 2: invalid port 0"},
      {"port=99999999999999999999", "c line 1: invalid port 99999999999999999999"},
      {"port=12x", "c line 1: invalid port 12x"},
      {"user=", "c line 1: user= needs a value"},
      {"user=a\nuser=b", "c line 2: user is given twice"},
      {"password=secret", "c line 1: unknown key password (host, port, user or password-file)"},
      {"password-file=pw", "c: password-file= is the password of user=, which is missing"},
  };
  for (const Bad& b : cases) EXPECT_EQ(thrownMessage([&] { ClientConfig::parse(b.text, "c"); }), b.message) << b.text;
}

// Syntax faults are reported with their byte position. Excessive nesting and numbers out of range
// have messages of their own. A well-formed document of the wrong shape is no error: format()
// shows dashes or "none" in place of what it can't use.
TEST(StatusTableTest, DocumentsAndTheirFaults) {
  // Among these are cut-off documents, raw control characters in a string, incomplete numbers and
  // escapes, and bytes that are no UTF-8.
  const char* const bad[] = {"", "{", "[1,]", "{\"a\" 1}", "[1] 2", "\"\\x\"", "\"tab\there\"", "-", "1.", "1e",
                             "tru", "{\"a\":}", "\"\\u12\"", "\"latin1 \xe9\""};
  for (const char* text : bad) {
    std::string message = thrownMessage([&] { StatusTable::parse(text); });
    EXPECT_EQ(message.rfind("invalid JSON at byte ", 0), 0u) << text << ": " << message;
  }
  EXPECT_EQ(thrownMessage([] { StatusTable::parse(std::string(100, '[') + std::string(100, ']')); }),
            "invalid JSON: nested deeper than 64 levels");
  // An empty message means that nothing was thrown: 60 levels are within the limit of 64.
  EXPECT_EQ(thrownMessage([] { StatusTable::parse(std::string(60, '[') + std::string(60, ']')); }), "");
  EXPECT_EQ(thrownMessage([] { StatusTable::parse("{\"percent\": 5E666633}"); }),
            "invalid JSON: [json.exception.out_of_range.406] number overflow parsing '5E666633'");
  // Members of the wrong type, and documents that are no object, show as missing.
  EXPECT_EQ(StatusTable::format(StatusTable::parse(R"({"writers": {"number": 1}, "connections": [1, 2],
    "store": {"sessions": "x", "usedMB": 1e300, "limitMB": -5}, "history": [7], "message": {"text": 3}})")),
            "WRITER  STATE  MEDIA  DESCRIPTION\n(no writers)\n\nconnections: - of - open\n"
            "spool: - sessions, 1000000000000000 of -5 MB used\n"
            "latest written session: - -, - KB, -\n");
  // Without a store the spool line says "none"; a store with unusable members, as above, gets
  // dashes instead.
  EXPECT_EQ(StatusTable::format(StatusTable::parse("[1]")),
            "WRITER  STATE  MEDIA  DESCRIPTION\n(no writers)\n\nconnections: - of - open\n"
            "spool: none (the server's configuration is in its error state)\n");
}

// One writer each in the free, reserved and writing states shows which details the STATE column
// adds. The time left is 3713 = 3600 + 60 + 53 seconds, thus 1:01:53.
TEST(StatusTableTest, WritersConnectionsSpoolAndTheNewestSession) {
  nlohmann::ordered_json status = StatusTable::parse(R"({
    "server": {"product": "TRVserver", "version": "2.6.4c", "time": 1797815292, "statusPages": 2},
    "writers": [
      {"number": 1, "description": "PLEXTOR PX-W4824TA 1.10", "media": "CD-R, CD-RW",
       "state": "free", "stateCode": 0, "percent": 0},
      {"number": 2, "description": "PIONEER DVD-RW_DVR-107D 1.00", "media": "CD-R, CD-RW, DVD-R, DVD-RW",
       "state": "reserved", "stateCode": 1, "percent": 0, "secondsLeft": 3713, "holder": "alice@pc7"},
      {"number": 3, "description": "YAMAHA CRW3200E\u001b[2J", "media": "CD-R, CD-RW",
       "state": "writing", "stateCode": 4, "percent": 42}
    ],
    "connections": {"open": 0, "max": 10},
    "store": {"sessions": 1, "usedMB": 12, "limitMB": 4000, "perSessionMB": 800},
    "history": [{"number": 2, "date": "20261220", "time": "10:01:44", "user": "bob", "sizeKB": 0,
                 "result": "Medium not writable"}]
  })");
  // The widest cell sets a column's width, with two blanks between columns. The escape character
  // in writer 3's description is printed as %1B, so the terminal doesn't obey it. A size of 0 KB
  // is a value and isn't shown as missing.
  EXPECT_EQ(StatusTable::format(status),
            "WRITER  STATE                                 MEDIA                       DESCRIPTION\n"
            "1       free                                  CD-R, CD-RW                 PLEXTOR PX-W4824TA 1.10\n"
            "2       reserved, 1:01:53 left, by alice@pc7  CD-R, CD-RW, DVD-R, DVD-RW  PIONEER DVD-RW_DVR-107D 1.00\n"
            "3       writing 42%                           CD-R, CD-RW                 YAMAHA CRW3200E%1B[2J\n"
            "\n"
            "connections: 0 of 10 open\n"
            "spool: 1 sessions, 12 of 4000 MB used\n"
            "latest written session: 20261220 10:01:44 bob, 0 KB, Medium not writable\n");
  EXPECT_EQ(StatusTable::format(StatusTable::parse(R"({"writers": [], "store": null, "connections": {}})")),
            "WRITER  STATE  MEDIA  DESCRIPTION\n(no writers)\n\nconnections: - of - open\n"
            "spool: none (the server's configuration is in its error state)\n");
}

// The error flag chooses between "error" and "warning" in the heading. The help text keeps its
// line breaks but has other control characters escaped, and the address passed to format() is put
// in front of the help page's path.
TEST(StatusTableTest, TheServersMessageAndItsHelpComeFirst) {
  nlohmann::ordered_json broken = StatusTable::parse(R"({"writers": [], "store": null, "connections": {"open": 0, "max": 10},
    "message": {"level": 100, "error": true, "text": "Cannot autodetect a writer.",
                "help": "No writer found\n\n    sudo -u cdwriter TRVsimctl add cd cdwriter\u001b[2J",
                "helpPage": "/config/error/noWriter.html"}})");
  EXPECT_EQ(StatusTable::format(broken, "http://srv:12411"),
            "server configuration error: Cannot autodetect a writer.\n\n"
            "No writer found\n\n    sudo -u cdwriter TRVsimctl add cd cdwriter%1B[2J\n\n"
            "more: http://srv:12411/config/error/noWriter.html\n\n"
            "WRITER  STATE  MEDIA  DESCRIPTION\n(no writers)\n\nconnections: 0 of 10 open\n"
            "spool: none (the server's configuration is in its error state)\n");
  nlohmann::ordered_json warned = StatusTable::parse(R"({"writers": [], "connections": {},
    "message": {"level": 80, "error": false, "text": "The copy of mkisofs is not up to date", "help": "",
                "helpPage": null}})");
  // The heading is 30 characters and the start of the text 27, so comparing 57 checks just the
  // beginning of the output.
  EXPECT_EQ(StatusTable::format(warned, "http://srv:12411").substr(0, 57),
            "server configuration warning: The copy of mkisofs is not ");
  // With no help page and no address there is no "more:" line.
  EXPECT_EQ(StatusTable::format(warned).find("more:"), std::string::npos);
}

// Units change at powers of 1024, so 1023 is still in bytes and 1536 is 1.5 KiB. Hours appear only
// when needed, and then the minutes get two digits: 3725 = 3600 + 2 * 60 + 5.
TEST(ProgressMeterTest, UnitsAndDurations) {
  EXPECT_EQ(ProgressMeter::formatBytes(1023), "1023 B");
  EXPECT_EQ(ProgressMeter::formatBytes(1536), "1.5 KiB");
  EXPECT_EQ(ProgressMeter::formatBytes(5ULL << 30), "5.0 GiB");
  EXPECT_EQ(ProgressMeter::formatDuration(75), "1:15");
  EXPECT_EQ(ProgressMeter::formatDuration(3725), "1:02:05");
}

// A scratch directory for plan tests, removed afterwards.
class UploadPlanTest : public ::testing::Test {
 protected:
  void file(const std::string& rel, const std::string& content, mode_t mode, time_t mtime) {
    std::string path = root_ + "/" + rel;
    // The unnamed stream is closed at the end of this statement. Were it still open, a later flush
    // would change the time set below.
    std::ofstream(path, std::ios::binary) << content;
    // Sets the mode afterwards, since the mode at creation is narrowed by the process's umask.
    chmod(path.c_str(), mode);
    setTime(path, mtime);
  }
  void dir(const std::string& rel, time_t mtime = 0) {
    std::string path = root_ + "/" + rel;
    // For a directory that exists already mkdir fails without effect, so a second call of dir()
    // only sets the time. An mtime of 0 leaves the time alone.
    mkdir(path.c_str(), 0750);
    if (mtime != 0) setTime(path, mtime);
  }
  static void setTime(const std::string& path, time_t t) {
    timeval times[2] = {{t, 0}, {t, 0}};
    utimes(path.c_str(), times);
  }

  // Must stay ahead of root_, which is initialised from it; members are initialised in the order
  // of their declaration.
  TempDir temp_{"/tmp/trvclient-plan-"};
  std::string root_ = temp_.path();
};

TEST_F(UploadPlanTest, TreeListsDirectoriesAfterTheirContents) {
  dir("t");
  dir("t/sub dir");
  dir("t/sub dir/empty");
  file("t/sub dir/a%b", "12345", 0640, 1000000000);
  file("t/-x", "", 0600, 1234567890);
  dir("t/sub dir", 1500000000);  // after the files, so that its time stays
  // A relative link target is resolved from the directory that holds the link, so these point into
  // t.
  symlink("sub dir", (root_ + "/t/link-to-dir").c_str());
  symlink("-x", (root_ + "/t/link-to-file").c_str());

  UploadPlan plan;
  plan.addTree(root_ + "/t", "");
  ASSERT_TRUE(plan.problems().empty()) << plan.problems()[0];
  std::vector<std::string> order;
  for (const auto& item : plan.items()) order.push_back(item.remotePath);
  // Paths are relative to the tree's root, which isn't listed itself, and entries are sorted by
  // name. A directory follows its contents because creating something inside it would change the
  // time already set on it.
  EXPECT_EQ(order, (std::vector<std::string>{"-x", "link-to-file", "sub dir/a%b", "sub dir/empty", "sub dir"}));

  const auto& items = plan.items();
  EXPECT_EQ(items[0].kind, UploadPlan::Item::Kind::kFile);
  EXPECT_EQ(items[0].mode, 0600u);
  EXPECT_EQ(items[0].mtime, 1234567890);
  EXPECT_EQ(items[1].mode, 0600u);  // a link to a file is sent as that file
  EXPECT_EQ(items[2].size, 5u);
  EXPECT_EQ(items[2].mode, 0640u);
  EXPECT_EQ(items[4].kind, UploadPlan::Item::Kind::kDirectory);
  EXPECT_EQ(items[4].mtime, 1500000000);
  // Only "a%b" has content; the empty file, the link to it and the directories add nothing.
  EXPECT_EQ(plan.totalBytes(), 5u);
  // A link to a directory isn't followed. It is mentioned as a note, so the plan remains free of
  // problems.
  ASSERT_EQ(plan.notes().size(), 1u);
  EXPECT_NE(plan.notes()[0].find("link-to-dir"), std::string::npos);
}

TEST_F(UploadPlanTest, PathsTracksAndTheirProblems) {
  dir("d");
  file("d/f", "abc", 0644, 1);
  file("song.MP3", "xx", 0644, 1);
  file("disc.iso", "yyyy", 0644, 1);
  // A named pipe is neither file nor directory, so planning the directory must report it and carry
  // on.
  mkfifo((root_ + "/d/fifo").c_str(), 0600);

  UploadPlan plan;
  // A target ending in a slash is a directory that the file's own name is added to. Without the
  // slash, as with "x" below, the target is the new name itself.
  plan.addPath(root_ + "/song.MP3", "music/");
  // With no type given it is taken from the ending, whatever its case: ".MP3" becomes mp3.
  plan.addTrack(root_ + "/song.MP3", "");
  plan.addTrack(root_ + "/disc.iso", "iso");
  plan.addTrack(root_ + "/d/f", "");  // no audio ending
  plan.addPath(root_ + "/d", "x");
  plan.addPath(root_ + "/missing", "");

  ASSERT_GE(plan.items().size(), 4u);
  EXPECT_EQ(plan.items()[0].remotePath, "music/song.MP3");
  EXPECT_EQ(plan.items()[1].trackType, "mp3");
  EXPECT_EQ(plan.items()[2].trackType, "iso");
  EXPECT_EQ(plan.items()[2].size, 4u);
  EXPECT_EQ(plan.items().back().remotePath, "x");
  EXPECT_EQ(plan.count(UploadPlan::Item::Kind::kTrack), 2);
  // Problems are collected in the order of the calls instead of being thrown, so one run can
  // report them together. The track without a known type leaves no item, which is why two tracks
  // were counted.
  ASSERT_EQ(plan.problems().size(), 3u);
  EXPECT_NE(plan.problems()[0].find("audio type"), std::string::npos);
  EXPECT_NE(plan.problems()[1].find("fifo"), std::string::npos);
  EXPECT_NE(plan.problems()[2].find("missing"), std::string::npos);
}

// Empty and "." components vanish, including those from leading and trailing slashes. Only a
// component that is exactly ".." is refused; dots inside a name are ordinary characters.
TEST(UploadPlanPathsTest, SessionDirectoriesAreNormalised) {
  EXPECT_EQ(UploadPlan::remoteDirectory("/a//b/./c/"), "a/b/c");
  EXPECT_EQ(UploadPlan::remoteDirectory(""), "");
  EXPECT_EQ(UploadPlan::remoteDirectory("a..b/..c"), "a..b/..c");
  try {
    UploadPlan::remoteDirectory("a/../b");
    ADD_FAILURE() << "\"..\" accepted";
  } catch (UsageError* e) {
    // The exception is thrown as a pointer, so whoever catches it must free it.
    std::unique_ptr<Exception> owned(e);
  }
}

// Checks the command text for directories, files and tracks, and how large data is split. The
// pieces list receives the number of data bytes to send, whose sum must equal the size.
TEST(UploaderLinesTest, CommandsForEachKindOfItem) {
  UploadPlan::Item dirItem;
  dirItem.kind = UploadPlan::Item::Kind::kDirectory;
  dirItem.remotePath = "a b";
  dirItem.mode = 0750;
  dirItem.mtime = 1700000000;
  // Modes are written in octal without a leading zero. A directory has no data, so no pieces list
  // is needed.
  EXPECT_EQ(Uploader::commandLines(dirItem, 0, nullptr), (std::vector<std::string>{"mkdir a%20b 750 1700000000"}));

  UploadPlan::Item fileItem;
  fileItem.kind = UploadPlan::Item::Kind::kFile;
  fileItem.remotePath = "f%";
  // The set-user-ID bit is kept and a time before 1970 is passed on as a negative number.
  fileItem.mode = 04755;
  fileItem.mtime = -5;
  std::vector<uint64_t> pieces;
  EXPECT_EQ(Uploader::commandLines(fileItem, 12, &pieces),
            (std::vector<std::string>{"putFile f%25 12 4755 -5"}));
  EXPECT_EQ(pieces, (std::vector<uint64_t>{12}));

  // The server reads sizes and times as signed 32-bit numbers.
  fileItem.mtime = 1LL << 40;
  // Five pieces of 1 GiB and one of 7 bytes make six continue lines; with the start and end lines
  // that is eight. The time of 2^40 is held at 2147483647.
  uint64_t large = (5ULL << 30) + 7;
  std::vector<std::string> lines = Uploader::commandLines(fileItem, large, &pieces);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines.front(), "putFileStart f%25");
  EXPECT_EQ(lines[1], "putFileContinue 1073741824");
  EXPECT_EQ(lines[6], "putFileContinue 7");
  EXPECT_EQ(lines.back(), "putFileEnd 4755 2147483647");
  uint64_t sum = 0;
  for (uint64_t p : pieces) sum += p;
  // The list still held the 12 of the previous call; the sum comes out right only because
  // commandLines starts it afresh.
  EXPECT_EQ(sum, large);

  UploadPlan::Item track;
  track.kind = UploadPlan::Item::Kind::kTrack;
  track.trackType = "iso";
  // 2^31 is one more than a signed 32-bit number holds, so the track is split in two. Only the
  // first line names the type; the next says "continue".
  lines = Uploader::commandLines(track, (1ULL << 31), &pieces);
  EXPECT_EQ(lines, (std::vector<std::string>{"putTrack iso 1073741824", "putTrack continue 1073741824"}));
  // An empty track still needs its one line, or the server would never hear of it.
  EXPECT_EQ(Uploader::commandLines(track, 0, &pieces), (std::vector<std::string>{"putTrack iso 0"}));
}

TEST(UploaderLinesTest, LongestLineCountsEscapes) {
  UploadPlan::Item item;
  item.kind = UploadPlan::Item::Kind::kFile;
  // A blank takes three bytes as %20, so 300 of them become 900.
  item.remotePath = std::string(300, ' ');  // 900 bytes once escaped
  size_t longest = Uploader::longestLine(item);
  EXPECT_GT(longest, 900u);
  // The numbers are assumed at their widest, not taken from the item, so the result holds for any
  // size, mode and time: 8 + 900 + 28 = 936 bytes.
  EXPECT_EQ(longest, std::string("putFile ").size() + 900 + std::string(" 2147483647 7777 -2147483648").size());
}

}  // namespace
