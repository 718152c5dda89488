// HTTPRequest: the request line and header of one HTTP request.
#include "web/HTTPRequest.h"

#include <strings.h>

#include <cstring>

#include "config/Config.h"
#include "lang/BufferedInputStream.h"
#include "lang/Exception.h"
#include "lang/HexText.h"
#include "lang/Log.h"
#include "web/HTTPTokenizer.h"

// Reads the head of a request token by token into strings and a body length, then answers
// questions about the origin and decodes a form body from those fields. The constructor fills all
// of them, so the body must be decoded afterwards from the same stream, which by then stands
// behind the empty line. The two origin checks share one helper that strips the scheme, and the
// same-site check compares its result with the Host value kept complete with its port.
bool HTTPRequest::isWebMethod(const std::string& method) {
  return strcasecmp(method.c_str(), "GET") == 0 || strcasecmp(method.c_str(), "HEAD") == 0 ||
         strcasecmp(method.c_str(), "POST") == 0;
}

HTTPRequest::HTTPRequest(BufferedInputStream& input) {
  HTTPTokenizer tokens(input);
  if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("method expected");
  method_ = tokens.text();
  if (!isWebMethod(method_)) return;
  if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("URI expected");
  uri_ = tokens.text();
  for (;;) {
    if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("protocol expected");
    if (tokens.text() != ":") {
      protocol_ = tokens.text();
      break;
    }
    uri_ += ":";
    if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("protocol expected");
    uri_ += tokens.text();
  }
  if (tokens.next() != HTTPTokenizer::kEndOfLine) throw new Exception("EOL expected");

  for (;;) {
    HTTPTokenizer::Token t = tokens.next();
    if (t == HTTPTokenizer::kEndOfLine) return;
    std::string name = t == HTTPTokenizer::kWord ? tokens.text() : "";
    if (tokens.next() != HTTPTokenizer::kWord || tokens.text() != ":") throw new Exception(": expected");
    std::string value;
    bool hasValue = false;
    t = tokens.next();
    if (t == HTTPTokenizer::kWord) {
      hasValue = true;
      value = tokens.text();
      bool languages = strcasecmp(name.c_str(), "Accept-Language") == 0;
      if (strcasecmp(name.c_str(), "Host") == 0) host_ = value;
      if (languages) acceptLanguage_.add(value);
      int extra = 0;
      while ((t = tokens.next()) == HTTPTokenizer::kWord) {
        // Words past the limit are still read, so that the loop reaches the end of the line, but
        // the value stops growing.
        if (extra++ < 1000) {
          value += " " + tokens.text();
          if (languages && tokens.text() != ",") acceptLanguage_.add(tokens.text());
        }
      }
      if (t == HTTPTokenizer::kEndOfInput) throw new Exception(": expected");
    } else if (t == HTTPTokenizer::kEndOfInput) {
      throw new Exception(": expected");
    }
    if (strcasecmp(name.c_str(), "Host") == 0 || strcasecmp(name.c_str(), "Origin") == 0) {
      // The tokenizer parts "host:port" at the colon; the whole value is wanted here.
      std::string joined;
      for (char c : value) {
        if (c != ' ') joined += c;
      }
      (strcasecmp(name.c_str(), "Host") == 0 ? hostAndPort_ : origin_) = joined;
    }
    // An empty Content-Length leaves the length as it was instead of handing empty text to the
    // integer parser.
    if (hasValue && strcasecmp(name.c_str(), "Content-Length") == 0) {
      contentLength_ = ConfigTable::parseInteger(value.c_str());
    }
    theLog().trace("HTTPRequest", "- <%s> <%s>", name.c_str(), value.c_str());
  }
}

std::string HTTPRequest::originSite() const {
  for (const char* scheme : {"http://", "https://"}) {
    size_t n = std::strlen(scheme);
    if (origin_.size() > n && strncasecmp(origin_.c_str(), scheme, n) == 0) return origin_.substr(n);
  }
  return "";
}

bool HTTPRequest::fromSameSite() const {
  if (origin_.empty()) return true;
  std::string site = originSite();
  return !site.empty() && !hostAndPort_.empty() && strcasecmp(site.c_str(), hostAndPort_.c_str()) == 0;
}

std::string HTTPRequest::originHost() const {
  std::string site = originSite();
  std::string host = site.substr(0, site.find_first_of(":/"));
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

bool HTTPRequest::isHostName(const std::string& host) {
  if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.') return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string HTTPRequest::decodeFormBody(BufferedInputStream& input) const {
  if (contentLength_ > kMaxFormBody) throw new Exception("form body too long");
  std::string out;
  // A negative length counts as zero and gives an empty result.
  int32_t left = contentLength_ > 0 ? contentLength_ : 0;
  // Returns -1 once the announced length is used up, without touching the stream again, so that it
  // cannot wait for bytes beyond the body.
  auto next = [&]() -> int {
    if (left <= 0) return -1;
    int c = input.read();
    if (c < 0) {
      throw new Exception("form body incomplete: %d of %d bytes", contentLength_ - left, contentLength_);
    }
    left--;
    return c;
  };
  for (int c; (c = next()) >= 0;) {
    if (c == '\r') {
      // With no byte left to look at, a final CR ends the line by itself.
      if (left == 0) {
        out += '\n';
        continue;
      }
      int d = next();
      out += '\n';
      if (d != '\n') out += static_cast<char>(d);
    } else if (c == '&') {
      out += '\n';
    } else if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A "%" without two bytes behind it stays as it is: a body ending in "%4" yields "%4".
      if (left < 2) {
        out += '%';
        continue;
      }
      int hi = next();
      int lo = next();
      int a = HexText::digitValue(static_cast<char>(hi));
      int b = HexText::digitValue(static_cast<char>(lo));
      // A bad digit gives 0x80 and so shares the "_" case: "%41" is 4 * 16 + 1 = 65, "A", while
      // "%E9" (233) and "%zz" each become one "_".
      int value = a < 0 || b < 0 ? 0x80 : a * 16 + b;
      out += value >= 0x80 ? '_' : static_cast<char>(value);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
