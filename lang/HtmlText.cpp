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

namespace {

// The character that a reference such as "amp", "#64" or "#x40" stands for, in
// UTF-8; empty for an unknown one.
std::string decodeReference(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "nbsp") return " ";
  if (name.size() < 2 || name[0] != '#') return "";
  unsigned long code = 0;
  bool hex = name[1] == 'x' || name[1] == 'X';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 6) return "";
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return "";
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(d);
  }
  // No control characters from a page: they could steer a terminal.
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || (code >= 0xD800 && code <= 0xDFFF) ||
      code > 0x10FFFF) {
    return "";
  }
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Builds the text. Blanks and line breaks are held back until something visible
// follows, so that no line starts or ends with a blank, the text neither starts
// nor ends with an empty line, and breaks never pile up beyond one empty line.
class PlainWriter {
 public:
  // One character of the page's text.
  void put(char c) {
    if (pre_) {
      if (c == '\r') return;
      if (c == '\n') {
        if (preStarted_) ++preNewlines_;
        return;
      }
      if (!preStarted_) {
        flushBreaks();
        preStarted_ = true;
      } else if (preNewlines_ > 0) {
        out_.append(static_cast<size_t>(preNewlines_), '\n');
        preNewlines_ = 0;
        preLineStart_ = true;
      }
      if (preLineStart_) out_ += "    ";
      preLineStart_ = false;
      out_ += c;
      return;
    }
    if (isBlank(c)) {
      blank_ = true;
      return;
    }
    flushBreaks();
    out_ += c;
  }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  // A list item's mark at the start of a new line.
  void bullet() {
    lineBreak(1);
    flushBreaks();
    out_ += "  -";
    blank_ = true;
  }
  // 1: what follows starts a new line; 2: a new paragraph.
  void lineBreak(int count) {
    if (pre_) {
      if (preStarted_) ++preNewlines_;
      return;
    }
    if (count > breaks_) breaks_ = count;
    blank_ = false;
  }
  // Lines that start while it is on are indented by four blanks.
  void indented(bool on) {
    lineBreak(2);
    indent_ = on;
  }
  void preformatted(bool on) {
    if (on == pre_) return;
    pre_ = on;
    preStarted_ = false;
    preNewlines_ = 0;
    preLineStart_ = true;
    breaks_ = 2;
    blank_ = false;
  }
  bool inPre() const { return pre_; }
  std::string finish() { return out_; }

 private:
  void flushBreaks() {
    bool lineStart = out_.empty();
    if (!out_.empty()) {
      if (breaks_ > 0) {
        out_.append(static_cast<size_t>(breaks_), '\n');
        lineStart = true;
      } else if (blank_) {
        out_ += ' ';
      }
    }
    if (lineStart && indent_) out_ += "    ";
    breaks_ = 0;
    blank_ = false;
  }

  std::string out_;
  int breaks_ = 0;
  bool blank_ = false;
  bool indent_ = false;
  bool pre_ = false;
  bool preStarted_ = false;  // something of the current "<pre>" is written
  bool preLineStart_ = true;
  int preNewlines_ = 0;
};

}  // namespace

std::string HtmlText::plainText(std::string_view html) {
  PlainWriter w;
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      size_t end = html.find('>', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      i = end + 1;
      bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      size_t nameEnd = 0;
      while (nameEnd < tag.size() && !isBlank(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
      std::string name(tag.substr(0, nameEnd));
      for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      if (name == "br") {
        w.lineBreak(1);
      } else if (name == "blockquote") {
        w.indented(!closing);
      } else if (name == "pre") {
        w.preformatted(!closing);
      } else if (name == "li") {
        if (!closing) w.bullet();
      } else if (name == "tr") {
        w.lineBreak(1);
      } else if (name == "p" || name == "h1" || name == "h2" || name == "h3" || name == "ul" || name == "ol" ||
                 name == "table" || name == "div" || name == "section") {
        w.lineBreak(2);
      } else if (name == "td" || name == "th") {
        w.put(' ');
      }
      continue;
    }
    if (c == '&') {
      size_t semi = html.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 10) {
        std::string decoded = decodeReference(html.substr(i + 1, semi - i - 1));
        if (!decoded.empty()) {
          w.put(decoded);
          i = semi + 1;
          continue;
        }
      }
    }
    w.put(c);
    ++i;
  }
  return w.finish();
}
