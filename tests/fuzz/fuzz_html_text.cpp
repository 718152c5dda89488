// Fuzz harness of the plain text of help pages and hints: any bytes give some
// text, which neither starts nor ends with a line break and stays in proportion
// to what it was made from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lang/HtmlText.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  std::string text = HtmlText::plainText(html);
  require(text.empty() || (text.front() != '\n' && text.back() != '\n'));
  require(text.size() <= 4 * size + 16);
  return 0;
}
