// The control datagrams that share the sync socket with QUIC: the marker 00 'T' 'W' 'S'
// followed by a small JSON object, and the UDP addresses ("host:port", IPv6 in brackets)
// they talk about. Everything here parses outside input and never throws.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::nodesync {

inline constexpr std::string_view kControlMarker{"\0TWS", 4};

// One UDP address. IPv4 addresses may be held as IPv4-mapped IPv6 (the form a dual-stack
// socket reports); String() writes them as plain IPv4.
struct Addr {
  sockaddr_storage storage{};
  socklen_t len = 0;

  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  uint16_t port() const;
  // "1.2.3.4:5" or "[2001:db8::1]:5".
  std::string String() const;
  // The same address as the given socket family can send to (IPv4 becomes mapped for
  // AF_INET6); nullopt when it cannot (IPv6 on an IPv4-only socket).
  std::optional<Addr> For(int socketFamily) const;
  // True for a loopback, link-local unicast or link-local multicast address.
  bool SkippedAsCandidate() const;
  bool operator==(const Addr& o) const;
};

// Resolves "host:port" (a name or a literal; IPv6 literals in brackets) as UDP.
Result<Addr> ResolveUDP(std::string_view hostPort);

// True when the datagram carries the control marker; `payload` is what follows it.
bool IsControl(std::string_view datagram, std::string_view* payload);
// The marker followed by `json`.
std::string ControlDatagram(std::string_view json);

// {"t":"stun"}
std::string STUNRequest();
// The `mapped` address of {"t":"stun-ok","mapped":...}, or "" for anything else.
std::string ParseSTUNResponse(std::string_view payload);

struct Probe {
  std::string type;  // "punch" or "punchack"
  std::string deviceID;
};
std::string ProbeJSON(const Probe& p);
// nullopt unless the payload is an object with text members "t" and "id".
std::optional<Probe> ParseProbe(std::string_view payload);

// The signalling payload carrying address candidates: {"candidates":[...]}.
std::string AddressPayload(const std::vector<std::string>& candidates);
std::optional<std::vector<std::string>> ParseAddressPayload(std::string_view payload);

}  // namespace tw::nodesync
