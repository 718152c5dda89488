// ServerNames: the names and addresses under which browsers reach this server, which
// a configuration POST's Origin must name.
#pragma once

#include <string>
#include <vector>

// A page of another site can make a browser post to the server under that site's
// own name, once the name's address is made to point at the server (DNS rebinding):
// the browser then thinks Origin and Host the same site. The site's name is not the
// server's, though, and that is what is checked here.
class ServerNames {
 public:
  // True when `host` (an Origin's host, lower case) is one of the server's names:
  // one of `configured` (names and addresses separated by blanks or commas, in any
  // letter case), "localhost", the machine's host name or its full name, an IPv4
  // address of one of its interfaces, or `localAddress`, the address the request
  // came in on.
  static bool isOwn(const std::string& host, const std::string& localAddress, const std::string& configured);

  // The names the machine gives itself (host name, full name) and the IPv4
  // addresses of its interfaces, in lower case; looked up once per process.
  static const std::vector<std::string>& derived();
};
