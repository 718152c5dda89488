// StatusRequest: one request for a document of the server's web side.
#pragma once

#include <string>

class StatusRequest {
 public:
  // Asks `host`:`port` for `path` with HTTP/1.0 and returns the body of a 200
  // answer. Throws ConnectionLost when the server cannot be reached, goes, or
  // stays silent for `timeoutSeconds` (0: waits for ever); Exception for another
  // answer or one larger than 4 MiB.
  static std::string get(const std::string& host, int port, const std::string& path, int timeoutSeconds);
};
