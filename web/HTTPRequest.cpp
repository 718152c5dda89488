// HTTPRequest: the request line and header of one HTTP request.
#include "web/HTTPRequest.h"

#include <strings.h>

#include "config/Config.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "web/HTTPTokenizer.h"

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
      if (strcasecmp(name.c_str(), "Host") == 0) host_ = value;
      int extra = 0;
      while ((t = tokens.next()) == HTTPTokenizer::kWord) {
        if (extra++ < 1000) value += " " + tokens.text();
      }
      if (t == HTTPTokenizer::kEndOfInput) throw new Exception(": expected");
    } else if (t == HTTPTokenizer::kEndOfInput) {
      throw new Exception(": expected");
    }
    if (hasValue && strcasecmp(name.c_str(), "Content-Length") == 0) {
      contentLength_ = Config::parseInteger(value.c_str());
    }
    theLog().trace("HTTPRequest", "- <%s> <%s>", name.c_str(), value.c_str());
  }
}
