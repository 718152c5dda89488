// ServerNames: the server's own names, configured and derived from the machine.
#include "web/ServerNames.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Decides whether a host name means this server. derived() collects the machine's names and IPv4
// addresses once, and isOwn() compares a host with them, with the connection's local address and
// with the configured list. Names are compared in lower case without a final dot.
std::string lowerWithoutFinalDot(std::string name) {
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Each source that fails is left out, so the list has at least "localhost".
std::vector<std::string> lookUp() {
  std::vector<std::string> names = {"localhost"};
  // Zeroed and one byte longer than the size passed, so a name that is cut off still ends in zero.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    names.push_back(lowerWithoutFinalDot(host));
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
      if (found->ai_canonname != nullptr) names.push_back(lowerWithoutFinalDot(found->ai_canonname));
      ::freeaddrinfo(found);
    }
  }
  struct ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) == 0) {
    for (struct ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
      // An interface may have no address at all, so the pointer is tested before the family.
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const struct sockaddr_in*>(i->ifa_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) names.emplace_back(text);
    }
    ::freeifaddrs(interfaces);
  }
  return names;
}

}  // namespace

const std::vector<std::string>& ServerNames::derived() {
  // The service sees one host name for its life (its unit gives it a namespace of
  // its own); a name or an interface added later can go into serverNames.
  static const std::vector<std::string>* names = new std::vector<std::string>(lookUp());
  // The list is built on the first call, and other threads wait for it. It is never deleted, so
  // the reference stays valid until the process ends.
  return *names;
}

// `host` is compared as given, so the caller must pass it in lower case and without a final dot;
// "Web" would not match a configured "web".
bool ServerNames::isOwn(const std::string& host, const std::string& localAddress, const std::string& configured) {
  if (host.empty()) return false;
  if (host == localAddress) return true;
  const std::vector<std::string>& names = derived();
  if (std::find(names.begin(), names.end(), host) != names.end()) return true;
  size_t pos = 0;
  while (pos < configured.size()) {
    size_t end = configured.find_first_of(" \t,", pos);
    if (end == std::string::npos) end = configured.size();
    if (end > pos && lowerWithoutFinalDot(configured.substr(pos, end - pos)) == host) return true;
    pos = end + 1;
  }
  return false;
}
