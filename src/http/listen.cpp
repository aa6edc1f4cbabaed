/*
 * Opens a TCP listening socket from a "host:port" string. SplitHostPort separates host and port,
 * getaddrinfo resolves them as a passive lookup with a numeric port, and one result is bound and
 * listened on with a backlog of 1024. Errors read "listen tcp <address>: <step>: <reason>". The
 * returned Listener carries the descriptor and the address read back from the socket, so a port of
 * 0 reports the port the system chose.
 */
#include "http/listen.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace tw::http {

// The last colon splits, so "[::1]:8080" gives host "::1" and port "8080", and ":8080" gives an
// empty host. "::1:80" fails because the unbracketed host still holds a colon.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string h = address.substr(0, colon);
  if (!h.empty() && h.front() == '[') {
    if (h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  host = h;
  port = address.substr(colon + 1);
  return true;
}

namespace {

// Formats the bound address, with brackets for IPv6. Returns "" if getsockname fails.
std::string sockName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return std::string("[") + host + "]:" + std::to_string(port);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  port = ntohs(a->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

Result<Listener> Listen(const std::string& address) {
  std::string host, port;
  if (!SplitHostPort(address, host, port)) {
    return Unexpected(Errorf("listen tcp %s: address %s: missing port in address", address, address));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  // With AI_PASSIVE, a null host yields wildcard addresses. An empty port becomes "0", so the
  // system picks one. AI_NUMERICSERV makes a service name such as "http" fail the lookup.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &res);
  if (rc != 0) {
    return Unexpected(Errorf("listen tcp %s: lookup %s: %s", address, host, gai_strerror(rc)));
  }
  // An empty host listens on every interface, IPv6 and IPv4 alike where the system allows.
  addrinfo* pick = res;
  // With an empty host the last IPv6 result is preferred, so one socket can serve both families.
  // Otherwise the first result is used.
  if (host.empty()) {
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET6) pick = ai;
    }
  }
  // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
  int fd = socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC, pick->ai_protocol);
  if (fd < 0) {
    int e = errno;
    freeaddrinfo(res);
    return Unexpected(Errorf("listen tcp %s: socket: %s", address, std::strerror(e)));
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (pick->ai_family == AF_INET6 && host.empty()) {
    int zero = 0;
    // Clearing IPV6_V6ONLY lets the IPv6 wildcard also accept IPv4 connections.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  // errno is saved before freeaddrinfo and close, which could overwrite it. A failed listen is
  // also reported under "bind:".
  if (bind(fd, pick->ai_addr, pick->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
    int e = errno;
    freeaddrinfo(res);
    close(fd);
    std::string why = std::strerror(e);
    // Lowercases the first letter of the system text, e.g. "Address already in use" becomes
    // "address already in use".
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(why[0]));
    return Unexpected(Errorf("listen tcp %s: bind: %s", address, why));
  }
  freeaddrinfo(res);
  return Listener{fd, sockName(fd)};
}

}  // namespace tw::http
