// ArgumentParser: options and operands of a command line, in the order given.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class ArgumentParser {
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

  // `options` must outlive the parser.
  explicit ArgumentParser(const std::vector<Option>& options) : options_(options) {}

  // Parses `args` from `start`. Options and operands may be mixed; "--" makes every
  // later word an operand, so that a file named "-x" can be given. When
  // `stopAtOperand` is set, parsing ends before the first operand and `*next`
  // tells where it is (the command word after the global options).
  // Throws UsageError for unknown options and missing values.
  std::vector<Item> parse(const std::vector<std::string>& args, size_t start, bool stopAtOperand,
                          size_t* next = nullptr) const;

 private:
  const Option* findLong(const std::string& name) const;
  const Option* findShort(char name) const;

  const std::vector<Option>& options_;
};
