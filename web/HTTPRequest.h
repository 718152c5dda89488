// HTTPRequest: the request line and header of one HTTP request.
#pragma once

#include <cstdint>
#include <string>

#include "web/AcceptLanguage.h"

class BufferedInputStream;

class HTTPRequest {
 public:
  // Parses the request line and, for GET, HEAD and POST, every header line up to the
  // empty line; the body is never read. Any other method stops the parse after the
  // method word, leaving the following bytes in `input` for whoever takes the
  // connection over. Throws "method expected", "URI expected", "protocol expected",
  // "EOL expected", ": expected" or "invalid integer <value>".
  explicit HTTPRequest(BufferedInputStream& input);

  const std::string& method() const { return method_; }
  const std::string& uri() const { return uri_; }
  const std::string& protocol() const { return protocol_; }
  // First word of the last Host header, as sent (empty when there was none).
  const std::string& host() const { return host_; }
  // True when the request named a host that may stand in an address the server
  // writes into a page or a Location: letters, digits, "-", "." and "_", at most
  // 253 of them, not starting with "-" or ".".
  bool hasUsableHost() const { return isHostName(host_); }
  static bool isHostName(const std::string& host);
  // The Origin header without blanks ("http://host:port"); empty when absent.
  const std::string& origin() const { return origin_; }
  // The host of the Origin header in lower case, without port and final dot; empty
  // when there is no Origin or it names no http or https site.
  std::string originHost() const;
  // False when the request names an Origin that is not the site of its Host header
  // (also for the Origin "null", and for an Origin without a Host): a page of
  // another site made the browser send it.
  bool fromSameSite() const;
  AcceptLanguage& acceptLanguage() { return acceptLanguage_; }
  const AcceptLanguage& acceptLanguage() const { return acceptLanguage_; }
  int32_t contentLength() const { return contentLength_; }
  void setUri(const std::string& uri) { uri_ = uri; }

  // Reads exactly contentLength bytes of a form body from `input` and returns them as
  // one "name=value" per line: "&" and CR LF end a line, "+" is a blank, "%XX" is
  // decoded, and what would not be ASCII becomes "_". A body longer than
  // kMaxFormBody throws "form body too long"; one whose input ends early (the peer
  // closed its side, or the stream's limits ran out) throws "form body incomplete:
  // <n> of <length> bytes", for a cut form must not be taken for the whole.
  std::string decodeFormBody(BufferedInputStream& input) const;
  static constexpr int32_t kMaxFormBody = 64 * 1024;

  // True for GET, HEAD and POST in any letter case.
  static bool isWebMethod(const std::string& method);

 private:
  // The Origin without its "http://" or "https://"; empty for any other scheme.
  std::string originSite() const;

  std::string method_;
  std::string uri_;
  std::string protocol_;
  std::string host_;
  std::string hostAndPort_;  // the whole last Host header, without blanks
  std::string origin_;
  AcceptLanguage acceptLanguage_;
  int32_t contentLength_ = 0;
};
