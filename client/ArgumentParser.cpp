// ArgumentParser: options and operands of a command line, in the order given.
#include "client/ArgumentParser.h"

#include "client/UsageError.h"

// Names must match in full; there are no abbreviations. The result points into options_ and lives
// as long as that list.
const ArgumentParser::Option* ArgumentParser::findLong(const std::string& name) const {
  for (const Option& known : options_) {
    if (name == known.longName) return &known;
  }
  return nullptr;
}

const ArgumentParser::Option* ArgumentParser::findShort(char name) const {
  for (const Option& known : options_) {
    // The test for 0 keeps options without a short name from matching.
    if (known.shortName != 0 && known.shortName == name) return &known;
  }
  return nullptr;
}

std::vector<ArgumentParser::Item> ArgumentParser::parse(const std::vector<std::string>& args, size_t start,
                                                        bool stopAtOperand, size_t* next) const {
  std::vector<Item> items;
  size_t i = start;
  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty word are shorter than two characters and count as operands.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (stopAtOperand) break;
      items.push_back({"", arg});
      continue;
    }
    if (arg == "--") {
      if (stopAtOperand) {
        // Steps past the "--" so that *next names the word after it.
        ++i;
        break;
      }
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      std::string value;
      // The first "=" splits, so "--x=a=b" has the value "a=b", and "--x=" gives an empty value
      // that still counts as given.
      size_t eq = name.find('=');
      bool hasValue = eq != std::string::npos;
      if (hasValue) {
        value = name.substr(eq + 1);
        name.erase(eq);
      }
      const Option* known = findLong(name);
      if (known == nullptr) throw new UsageError("unknown option --" + name);
      if (known->takesValue && !hasValue) {
        if (i + 1 >= args.size()) throw new UsageError("option --" + name + " needs a value");
        // The next word is taken whatever it looks like, even with a leading "-", and the loop
        // then skips it.
        value = args[++i];
      } else if (!known->takesValue && hasValue) {
        throw new UsageError("option --" + name + " takes no value");
      }
      items.push_back({known->longName, value});
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of the word
    // or the next word.
    for (size_t k = 1; k < arg.size(); ++k) {
      const Option* known = findShort(arg[k]);
      if (known == nullptr) throw new UsageError(std::string("unknown option -") + arg[k]);
      if (!known->takesValue) {
        items.push_back({known->longName, ""});
        continue;
      }
      // If q is a flag and p takes a value, "-qp80" gives q and then p with "80", while "-p 80"
      // takes the next word.
      std::string value = arg.substr(k + 1);
      if (value.empty()) {
        if (i + 1 >= args.size()) throw new UsageError(std::string("option -") + arg[k] + " needs a value");
        value = args[++i];
      }
      items.push_back({known->longName, value});
      break;
    }
  }
  // Equals args.size() when nothing stopped the parsing early.
  if (next != nullptr) *next = i;
  return items;
}
