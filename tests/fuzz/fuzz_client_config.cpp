// Fuzz harness of the client's configuration file and command line: any bytes are
// either read or refused with an Exception, never a crash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/ClientConfig.h"
#include "client/CommandArguments.h"
#include "lang/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    ClientConfig config = ClientConfig::parse(input, "config");
    if (config.port && (*config.port < 1 || *config.port > 65535)) std::abort();
    if (config.passwordFile && !config.user) std::abort();
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
  }
  // The same bytes as a command line, one word per NUL-separated piece.
  static const std::vector<CommandArguments::Option> kOptions = {
      {"session", 's', true}, {"directory", 'C', true}, {"into", 't', true}, {"burn", 0, false}, {"help", 'h', false}};
  std::vector<std::string> args;
  for (size_t start = 0; start <= input.size();) {
    size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (bool global : {true, false}) {
    try {
      size_t next = 0;
      std::vector<CommandArguments::Item> items = CommandArguments::parse(kOptions, args, 0, global, &next);
      if (next > args.size()) std::abort();
      for (const auto& item : items) {
        if (global && item.isOperand()) std::abort();
      }
    } catch (Exception* e) {
      std::unique_ptr<Exception> owned(e);
    }
  }
  return 0;
}
