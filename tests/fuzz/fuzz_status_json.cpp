// Fuzz harness of the client's reading of the server's status document: any bytes
// are either refused as JSON or turned into a table without control characters,
// and a document that is read prints again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "client/StatusTable.h"
#include "lang/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    nlohmann::ordered_json status = StatusTable::parse(input);
    std::string table = StatusTable::format(status);
    for (char c : table) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\n') std::abort();
    }
    // What "status --json" prints.
    (void)status.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
  }
  return 0;
}
