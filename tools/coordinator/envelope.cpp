/*
 * Parses the JSON envelopes devices send over the WebSocket and builds the JSON frames the server
 * writes back. ParseEnvelope keeps only "type", "to" and "payload" and ignores any other key. The
 * writers each build one object through rawjson::ObjectWriter, so keys come out in the order
 * written. RelayFrame re-emits a parsed Envelope with a "from" the caller supplies.
 */
#include "coordinator/envelope.hpp"

#include "base/rawjson.hpp"
#include "base/utf8.hpp"

namespace tw::coordinator {

namespace {

// Wraps ErrBadEnvelope with the reason, so callers can still test Is(err, ErrBadEnvelope).
Error bad(const char* why) { return Errorf("%w: %s", Error(ErrBadEnvelope), why); }

}  // namespace

Result<Envelope> ParseEnvelope(std::string_view frame) {
  auto members = rawjson::ParseObject(frame);
  if (!members) return Unexpected(bad("not a JSON object"));
  Envelope e;
  bool hasType = false;
  for (const auto& m : *members) {
    if (m.key == "type" || m.key == "to") {
      // "type" and "to" must be JSON strings: a number or array is refused here. If a key repeats,
      // the later value overwrites the earlier one.
      auto text = rawjson::DecodeString(m.raw);
      if (!text) return Unexpected(Errorf("%w: %s is not text", Error(ErrBadEnvelope), m.key));
      (m.key == "type" ? e.type : e.to) = std::move(*text);
      hasType = hasType || m.key == "type";
    } else if (m.key == "payload") {
      auto compact = rawjson::Compact(m.raw);
      if (!compact) return Unexpected(bad("payload is not JSON"));
      // A null payload counts as absent, so RelayFrame omits "payload" instead of relaying null.
      if (*compact != "null") e.payload = std::move(*compact);
    }
  }
  // A missing "type" and an empty one are refused alike.
  if (!hasType || e.type.empty()) return Unexpected(bad("type is required"));
  if (e.type.size() > kMaxTypeLength || !utf8::Valid(e.type)) return Unexpected(bad("type is too long"));
  // "to" may be empty or absent; only its length is bounded.
  if (e.to.size() > kMaxDeviceIDLength) return Unexpected(bad("to is too long"));
  return e;
}

std::string RelayFrame(const Envelope& e, const std::string& from) {
  rawjson::ObjectWriter w;
  // "to" is always written, even when empty, and "from" comes from the server.
  w.String("type", e.type).String("to", e.to).String("from", from);
  if (!e.payload.empty()) w.Raw("payload", e.payload);
  return std::move(w).Finish();
}

std::string NoticeFrame(std::string_view type, std::string_view from, std::string_view payload) {
  rawjson::ObjectWriter w;
  w.String("type", type);
  // An empty `from` or `payload` leaves that key out.
  if (!from.empty()) w.String("from", from);
  if (!payload.empty()) w.Raw("payload", payload);
  return std::move(w).Finish();
}

std::string ErrorFrame(std::string_view message) {
  rawjson::ObjectWriter w;
  w.String("type", "error").String("error", message);
  return std::move(w).Finish();
}

std::string WelcomePayload(const std::vector<std::string>& onlineDevices,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& contactDevices) {
  rawjson::ObjectWriter contacts;
  // Each contact user becomes a key whose value is an array of device ids; empty inputs give {}
  // and [].
  for (const auto& [user, devices] : contactDevices) contacts.Raw(user, rawjson::StringArray(devices));
  rawjson::ObjectWriter w;
  w.Raw("onlineDevices", rawjson::StringArray(onlineDevices)).Raw("onlineContactDevices", std::move(contacts).Finish());
  return std::move(w).Finish();
}

}  // namespace tw::coordinator
