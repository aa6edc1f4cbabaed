/*
 * Converts envelopes to and from one-line JSON text. Encode builds the object by hand so members
 * keep a fixed order and the payload is inserted as it is, while string members are escaped by the
 * JSON library; Decode parses with the library, takes string members only when they are strings,
 * and keeps the payload as compact JSON text.
 */
#include "nodelink/envelope.hpp"

#include <nlohmann/json.hpp>

namespace tw::signal {

namespace {
void member(std::string& out, const char* name, const std::string& value) {
  if (value.empty()) return;
  out += ",\"";
  out += name;
  out += "\":";
  // The replace handler substitutes invalid UTF-8 instead of throwing.
  out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string text(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  // A missing or non-string member reads as "".
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::string Encode(const Envelope& e) {
  std::string out = "{\"type\":";
  out += nlohmann::json(e.type).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  member(out, "to", e.to);
  member(out, "from", e.from);
  // The payload is not checked; a payload that is not JSON makes the frame invalid.
  if (!e.payload.empty()) out += ",\"payload\":" + e.payload;
  member(out, "error", e.error);
  out += "}";
  return out;
}

Result<Envelope> Decode(std::string_view frame) {
  // Parsing without exceptions: bad input yields a discarded value.
  auto j = nlohmann::json::parse(frame, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Unexpected(Errorf("signal: envelope is not a JSON object"));
  Envelope e{.type = text(j, "type"), .to = text(j, "to"), .from = text(j, "from"), .error = text(j, "error")};
  // A null payload counts as absent, just like a missing one.
  if (auto it = j.find("payload"); it != j.end() && !it->is_null()) {
    e.payload = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return e;
}

}  // namespace tw::signal
