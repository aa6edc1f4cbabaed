/*
 * Parses and builds the control datagrams that share the sync socket with QUIC, and converts UDP
 * addresses between their sockaddr, text and socket-family forms. Every JSON parse goes through
 * parseObject with exceptions off, and members are read through textMember. Malformed or mistyped
 * input therefore becomes nullopt or "" rather than a throw. Addresses that a dual-stack socket
 * reports as IPv4-mapped IPv6 are unmapped before they are printed, filtered or compared. One IPv4
 * endpoint thus has one text form and compares equal in either form.
 */
#include "nodesync/control.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace tw::nodesync {
namespace {

using nlohmann::json;

std::optional<json> parseObject(std::string_view text) {
  // With exceptions off, a parse error yields a discarded value, which is not an object. Bad text,
  // arrays and bare strings therefore all become nullopt.
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

std::string textMember(const json& j, const char* key) {
  auto it = j.find(key);
  // A missing or non-string member reads as "". So {"id":7} gives an empty device ID rather than
  // an error.
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

const sockaddr_in* v4(const Addr& a) { return reinterpret_cast<const sockaddr_in*>(&a.storage); }
const sockaddr_in6* v6(const Addr& a) { return reinterpret_cast<const sockaddr_in6*>(&a.storage); }

// The IPv4 address inside an IPv4-mapped IPv6 address.
std::optional<Addr> unmapped(const Addr& a) {
  // Only an AF_INET6 address in the IPv4-mapped range qualifies. Its last four bytes are the IPv4
  // address, and the port carries over unchanged.
  if (a.family() != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&v6(a)->sin6_addr)) return std::nullopt;
  Addr out;
  auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
  in->sin_family = AF_INET;
  in->sin_port = v6(a)->sin6_port;
  std::memcpy(&in->sin_addr, &v6(a)->sin6_addr.s6_addr[12], 4);
  out.len = sizeof(sockaddr_in);
  return out;
}

}  // namespace

uint16_t Addr::port() const {
  if (family() == AF_INET) return ntohs(v4(*this)->sin_port);
  if (family() == AF_INET6) return ntohs(v6(*this)->sin6_port);
  return 0;
}

std::string Addr::String() const {
  if (auto plain = unmapped(*this)) return plain->String();
  char host[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &v4(*this)->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(port());
  }
  if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &v6(*this)->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port());
  }
  return "";
}

std::optional<Addr> Addr::For(int socketFamily) const {
  if (socketFamily == AF_INET) {
    if (family() == AF_INET) return *this;
    // An IPv6 address that is not mapped has no IPv4 form, so unmapped returns nullopt here.
    return unmapped(*this);
  }
  if (family() == AF_INET6) return *this;
  // Any target family other than AF_INET is treated as IPv6. Storage is zero-initialised, so bytes
  // 0 to 9 stay zero, and setting bytes 10 and 11 to 0xff gives the IPv4-mapped prefix.
  if (family() != AF_INET) return std::nullopt;
  Addr out;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = v4(*this)->sin_port;
  in6->sin6_addr.s6_addr[10] = 0xff;
  in6->sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&in6->sin6_addr.s6_addr[12], &v4(*this)->sin_addr, 4);
  out.len = sizeof(sockaddr_in6);
  return out;
}

bool Addr::SkippedAsCandidate() const {
  if (auto plain = unmapped(*this)) return plain->SkippedAsCandidate();
  if (family() == AF_INET) {
    uint32_t ip = ntohl(v4(*this)->sin_addr.s_addr);
    return (ip >> 24) == 127 || (ip >> 16) == 0xa9fe || (ip >> 8) == 0xe00000;
  }
  if (family() == AF_INET6) {
    const in6_addr& ip = v6(*this)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&ip) || IN6_IS_ADDR_LINKLOCAL(&ip) || IN6_IS_ADDR_MC_LINKLOCAL(&ip);
  }
  // An address of any other family, including an empty Addr, is never offered as a candidate.
  return true;
}

bool Addr::operator==(const Addr& o) const {
  // Both sides are compared in IPv6 form, so an IPv4 address equals its mapped twin. An address
  // with no IPv6 form (neither family) is unequal to everything, itself included.
  std::optional<Addr> a = For(AF_INET6), b = o.For(AF_INET6);
  if (!a || !b) return false;
  return v6(*a)->sin6_port == v6(*b)->sin6_port &&
         std::memcmp(&v6(*a)->sin6_addr, &v6(*b)->sin6_addr, sizeof(in6_addr)) == 0;
}

Result<Addr> ResolveUDP(std::string_view hostPort) {
  // The last colon splits off the port. In "[2001:db8::1]:5" the split is at the colon before the
  // 5.
  size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return Unexpected(Error::New("missing port in address"));
  std::string host(hostPort.substr(0, colon));
  std::string port(hostPort.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // An unbracketed host containing a colon, such as "::1:5", leaves the port ambiguous and is
    // rejected.
    return Unexpected(Error::New("too many colons in address"));
  }
  // The length check keeps stoi within int range before the 65535 limit applies: "70000" passes
  // the length test and fails the limit.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535) {
    return Unexpected(Error::New("invalid port"));
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  // An empty host passes a null node, for which getaddrinfo without AI_PASSIVE yields a loopback
  // address. The family is left unspecified, and only the first result is used.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return Unexpected(Error::New(gai_strerror(rc)));
  Addr out;
  std::memcpy(&out.storage, res->ai_addr, res->ai_addrlen);
  out.len = res->ai_addrlen;
  freeaddrinfo(res);
  return out;
}

bool IsControl(std::string_view datagram, std::string_view* payload) {
  // A datagram shorter than the four marker bytes cannot be control. Exactly the marker gives an
  // empty payload.
  if (datagram.size() < kControlMarker.size() || datagram.substr(0, kControlMarker.size()) != kControlMarker) {
    return false;
  }
  *payload = datagram.substr(kControlMarker.size());
  return true;
}

std::string ControlDatagram(std::string_view json) { return std::string(kControlMarker) + std::string(json); }

std::string STUNRequest() { return R"({"t":"stun"})"; }

std::string ParseSTUNResponse(std::string_view payload) {
  std::optional<json> j = parseObject(payload);
  if (!j || textMember(*j, "t") != "stun-ok") return "";
  return textMember(*j, "mapped");
}

std::string ProbeJSON(const Probe& p) {
  // The replace handler substitutes invalid UTF-8 instead of throwing.
  return json{{"t", p.type}, {"id", p.deviceID}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Probe> ParseProbe(std::string_view payload) {
  std::optional<json> j = parseObject(payload);
  if (!j) return std::nullopt;
  Probe p{textMember(*j, "t"), textMember(*j, "id")};
  // Only the type is required. A missing or non-text id gives an empty deviceID.
  if (p.type.empty()) return std::nullopt;
  return p;
}

std::string AddressPayload(const std::vector<std::string>& candidates) {
  return json{{"candidates", candidates}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> ParseAddressPayload(std::string_view payload) {
  std::optional<json> j = parseObject(payload);
  if (!j) return std::nullopt;
  auto it = j->find("candidates");
  std::vector<std::string> out;
  // A missing or null candidates member is an empty list. A non-array, or any non-string element,
  // rejects the whole payload.
  if (it == j->end() || it->is_null()) return out;
  if (!it->is_array()) return std::nullopt;
  for (const json& c : *it) {
    if (!c.is_string()) return std::nullopt;
    out.push_back(c.get<std::string>());
  }
  return out;
}

}  // namespace tw::nodesync
