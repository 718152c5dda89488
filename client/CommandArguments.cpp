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
  // CLI11 stops at the first operand; the loop below goes on after it. (A
  // positional option of CLI11's would lose the order of operands and options,
  // and would split an operand such as "[a,b]" into two.)
  app.prefix_command();
  std::map<const CLI::Option*, const Option*> known;
  for (const Option& o : options) {
    std::string names = std::string("--") + o.longName;
    if (o.shortName != 0) names = std::string("-") + o.shortName + "," + names;
    CLI::Option* added = o.takesValue ? app.add_option(names)->expected(1) : app.add_flag(names)->disable_flag_override();
    added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    known[added] = &o;
  }

  std::vector<Item> items;
  size_t at = std::min(start, args.size());
  while (at < args.size()) {
    // CLI11 takes the words last first.
    std::vector<std::string> words(args.rbegin(), args.rend() - static_cast<std::ptrdiff_t>(at));
    size_t before = app.parse_order().size();
    try {
      app.parse(words);
    } catch (const CLI::ArgumentMismatch& e) {
      throw new UsageError(mismatchText(e.what()));
    } catch (const CLI::ParseError& e) {
      throw new UsageError(e.what());
    }
    // Each new entry of the parse order is one occurrence, whose value is the
    // option's next result of this round.
    std::map<const CLI::Option*, size_t> seen;
    const std::vector<CLI::Option*>& order = app.parse_order();
    for (size_t i = before; i < order.size(); ++i) {
      const Option* o = known.at(order[i]);
      size_t index = seen[order[i]]++;
      items.push_back({o->longName, o->takesValue ? order[i]->results().at(index) : ""});
    }

    // Left over: the words CLI11 did not know, then the operand it stopped at
    // (or "--") and everything after it.
    const std::vector<std::string> rest = app.remaining();
    size_t operand = 0;
    while (operand < rest.size() && rest[operand] != "--" && rest[operand].size() > 1 && rest[operand][0] == '-') {
      ++operand;
    }
    if (operand > 0) throw new UsageError("unknown option " + rest.front());
    at = args.size() - rest.size();
    if (rest.empty()) break;
    if (stopAtOperand) {
      // Before the command word, the word after "--" is the command whatever it is.
      if (rest.front() == "--") ++at;
      break;
    }
    if (rest.front() == "--") {
      for (size_t i = 1; i < rest.size(); ++i) items.push_back({"", rest[i]});
      at = args.size();
      break;
    }
    // The operand, and those right after it: a word that follows an operand and
    // does not begin with "-" is one too, so that a glob of thousands of names
    // is not read again for each.
    do {
      items.push_back({"", args[at++]});
    } while (at < args.size() && (args[at].size() < 2 || args[at][0] != '-'));
  }
  if (next != nullptr) *next = at;
  return items;
}
