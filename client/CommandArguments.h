// CommandArguments: the options and operands of a command line in the order given, read by CLI11.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CommandArguments {
 public:
  struct Option {
    const char* longName;  // without the leading "--"
    char shortName;        // 0 when there is none
    bool takesValue;
  };

  // One option (by its long name) with its value, or an operand (empty option).
  struct Item {
    std::string option;
    std::string value;
    bool isOperand() const { return option.empty(); }
  };

  // Parses `args` from `start` against `options`. Options and operands may be
  // mixed, and the items keep their order, since an option such as -C applies to
  // the operands after it. Clusters (-qv), attached values (-p12411, --port=12411)
  // and "--", after which every word is an operand, work as getopt has them; a
  // value is the next word whatever it looks like, so that "--password-file -"
  // names standard input. When `stopAtOperand` is set, parsing ends before the
  // first operand and `*next` tells where it is (the command word after the
  // global options). Throws UsageError for unknown options and missing values.
  static std::vector<Item> parse(const std::vector<Option>& options, const std::vector<std::string>& args,
                                 size_t start, bool stopAtOperand, size_t* next = nullptr);
};
