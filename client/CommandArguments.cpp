// CommandArguments: the options and operands of a command line in the order given, read by CLI11.
#include "client/CommandArguments.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

#include "client/UsageError.h"

namespace {

// CLI11 names the option in its texts ("--port: 1 required TEXT missing", "quiet was
// given a disallowed flag override"); the client says it in its own words.
std::string mismatchText(const std::string& what) {
  std::string name = what.substr(0, what.find_first_of(": "));
  if (name.empty()) return what;
  if (name[0] != '-') name = (name.size() == 1 ? "-" : "--") + name;
  if (what.find("flag override") != std::string::npos) return "option " + name + " takes no value";
  return "option " + name + " needs a value";
}

}  // namespace

std::vector<CommandArguments::Item> CommandArguments::parse(const std::vector<Option>& options,
                                                            const std::vector<std::string>& args, size_t start,
                                                            bool stopAtOperand, size_t* next) {
  CLI::App app;
  // Help and version are the client's own options, with texts of its own.
  app.set_help_flag();
  // Unknown options are reported below, in the client's words.
  app.allow_extras();
  if (stopAtOperand) app.prefix_command();
  std::map<const CLI::Option*, const Option*> known;
  for (const Option& o : options) {
    std::string names = std::string("--") + o.longName;
    if (o.shortName != 0) names = std::string("-") + o.shortName + "," + names;
    CLI::Option* added = o.takesValue ? app.add_option(names)->expected(1) : app.add_flag(names)->disable_flag_override();
    added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    known[added] = &o;
  }
  CLI::Option* operands = stopAtOperand ? nullptr : app.add_option("operands")->expected(0, -1)->allow_extra_args();

  // CLI11 takes the words last first.
  start = std::min(start, args.size());
  std::vector<std::string> words(args.rbegin(), args.rend() - static_cast<std::ptrdiff_t>(start));
  try {
    app.parse(words);
  } catch (const CLI::ArgumentMismatch& e) {
    throw new UsageError(mismatchText(e.what()));
  } catch (const CLI::ParseError& e) {
    throw new UsageError(e.what());
  }

  // Each entry of the parse order is one occurrence, whose value is the option's
  // next result.
  std::vector<Item> items;
  std::map<const CLI::Option*, size_t> seen;
  for (const CLI::Option* option : app.parse_order()) {
    size_t index = seen[option]++;
    const std::vector<std::string>& results = option->results();
    if (option == operands) {
      items.push_back({"", results.at(index)});
    } else {
      const Option* o = known.at(option);
      items.push_back({o->longName, o->takesValue ? results.at(index) : ""});
    }
  }

  // Left over are the words CLI11 did not know and the "--" that ended the
  // options; in prefix mode also the command word and everything after it.
  const std::vector<std::string> rest = app.remaining();
  size_t marks = 0;
  for (const std::string& word : rest) {
    if (word == "--") {
      ++marks;
      // Before the command word, the word after "--" is the command whatever it is.
      if (stopAtOperand) break;
      continue;
    }
    if (word.size() > 1 && word[0] == '-') throw new UsageError("unknown option " + word);
    if (stopAtOperand) break;
  }
  if (next != nullptr) *next = stopAtOperand ? args.size() - rest.size() + marks : args.size();
  return items;
}
