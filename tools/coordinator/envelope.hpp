// Signalling envelopes as devices send them over the WebSocket, and the frames the server
// writes back. A device's frame is one JSON object: "type" (required text), "to" (the
// addressee's device id) and "payload" (any JSON value); a "from" or "error" it sends is
// ignored, since the server sets "from" itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tw::coordinator {

inline const Sentinel ErrBadEnvelope{"bad envelope"};

inline constexpr size_t kMaxTypeLength = 64;
inline constexpr size_t kMaxDeviceIDLength = 64;

struct Envelope {
  std::string type;
  std::string to;
  std::string payload;  // compact JSON, "" when absent
};

// The envelope in `frame`; ErrBadEnvelope (wrapped with the reason) when it is not one.
Result<Envelope> ParseEnvelope(std::string_view frame);

// The frame relayed to the addressee: the sender's envelope with "from" set.
std::string RelayFrame(const Envelope& e, const std::string& from);
// A notice from the server: {"type", "from"?, "payload"?}; `payload` is raw JSON or "".
std::string NoticeFrame(std::string_view type, std::string_view from, std::string_view payload);
// {"type":"error","error": message}
std::string ErrorFrame(std::string_view message);
// The payload of "welcome".
std::string WelcomePayload(const std::vector<std::string>& onlineDevices,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& contactDevices);

}  // namespace tw::coordinator
