/*
 * Normalizes Host values for the request guards: loopback tests accept names as well as parsed
 * IPv4 and IPv6 addresses, and port removal respects IPv6 brackets.
 */
#include "auth/host.hpp"

#include <arpa/inet.h>

#include <cctype>

namespace tw::auth {

bool isLoopbackName(std::string_view host) {
  std::string h(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4;
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4-mapped loopback address is loopback too.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string hostOnly(std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return std::string(hostport);
  if (hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close != std::string_view::npos && close + 1 == colon) return std::string(hostport.substr(0, close + 1));
    return std::string(hostport);
  }
  // More than one colon without brackets, as in "::1", means the colons belong to the address and
  // there is no port to drop.
  if (hostport.find(':') != colon) return std::string(hostport);  // a bare IPv6 address
  return std::string(hostport.substr(0, colon));
}

}  // namespace tw::auth
