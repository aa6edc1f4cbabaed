// The signalling envelope: one JSON object per WebSocket text frame between a node and
// its coordination server.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::signal {

struct Envelope {
  std::string type = {};
  std::string to = {};       // addressee's device id, set by a sender
  std::string from = {};     // sender's device id, set by the server
  std::string payload = {};  // raw JSON text, "" when absent
  std::string error = {};    // error text from the server
};

// {"type", "to"?, "from"?, "payload"?, "error"?}; empty members are left out. The payload
// must already be JSON.
std::string Encode(const Envelope& e);
// Reads one frame; a frame that is not a JSON object fails.
Result<Envelope> Decode(std::string_view frame);

}  // namespace tw::signal
