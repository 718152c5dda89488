// HTTPRequest: the request line and header of one HTTP request.
#pragma once

#include <cstdint>
#include <string>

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
  const std::string& host() const { return host_; }
  int32_t contentLength() const { return contentLength_; }
  void setUri(const std::string& uri) { uri_ = uri; }

  // True for GET, HEAD and POST in any letter case.
  static bool isWebMethod(const std::string& method);

 private:
  std::string method_;
  std::string uri_;
  std::string protocol_;
  std::string host_;
  int32_t contentLength_ = 0;
};
