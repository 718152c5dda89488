// HtmlText: text made safe to stand inside an HTML page.
#include "lang/HtmlText.h"

std::string HtmlText::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '@': out += "&#64;"; break;
      default: out += c; break;
    }
  }
  return out;
}
