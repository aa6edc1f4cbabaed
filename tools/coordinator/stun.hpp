// The UDP address service: a control datagram {"t":"stun"} (the four marker bytes 0x00
// "TWS" followed by JSON) is answered with one {"t":"stun-ok","mapped":"host:port"} naming
// the sender's address as this server saw it. Anything else is dropped without an answer,
// so the service never answers more than one small datagram per request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::coordinator {

inline constexpr std::string_view kControlMarker{"\0TWS", 4};

// The answer to `datagram` from a sender at `mapped` ("host:port", IPv6 in brackets), or
// nullopt when it calls for none.
std::optional<std::string> StunAnswer(std::string_view datagram, const std::string& mapped);

// Serves the address service on its own thread until destroyed.
class AddressService {
 public:
  static Result<std::unique_ptr<AddressService>> Start(const std::string& bindAddr, const std::string& port);
  ~AddressService();
  uint16_t Port() const;

  struct Impl;

 private:
  explicit AddressService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::coordinator
