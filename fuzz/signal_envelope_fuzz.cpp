// Frames as a coordination server sends them to a node: each must decode or be refused,
// change the connection's online lists without fault, and an envelope written back out
// must be a JSON object that reads as the one that came in.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nodelink/connection.hpp"
#include "nodelink/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tw::nodelink::Connection conn(nullptr, std::make_shared<tw::nodelink::EnvelopeQueue>());
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto e = tw::signal::Decode(frame);
  if (!e) return 0;
  conn.Handle(*e);

  std::string out = tw::signal::Encode(*e);
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (j.is_discarded() || !j.is_object()) std::abort();
  auto back = tw::signal::Decode(out);
  if (!back || back->type != e->type || back->to != e->to || back->from != e->from || back->error != e->error) {
    std::abort();
  }
  return 0;
}
