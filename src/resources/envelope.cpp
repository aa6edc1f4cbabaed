/*
 * Checks the shape of a password envelope sealed in the browser, without decrypting it, and reads
 * its version. validatePasswordEnvelope parses the JSON and rejects anything but an object, then
 * rejects badly typed fields. It then requires v in 1..3 and non-empty, base64 vaultId, iv and ct
 * strings, caps the ciphertext length, and for version 3 also requires an RFC 3339 timestamp in
 * "at". envelopeVersion is a looser read that checks only key presence and an integer v.
 */
#include "resources/envelope.hpp"

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/time.hpp"

namespace tw::resources {
namespace {

// A full RFC 3339 date-time: "T" between date and time and a zone ("Z" or an offset).
// ParseTime alone also takes the database's forms without a "T" or a zone.
bool isRFC3339(std::string_view at) {
  // Index 10 is where "T" falls after a "YYYY-MM-DD" date. 20 characters is a date-time with
  // seconds and "Z", and 25 is the same with a "+hh:mm" offset. In that offset the sign sits 6
  // from the end and the colon 3 from the end.
  if (at.size() < 20 || at[10] != 'T') return false;
  bool zoned = at.back() == 'Z' ||
               (at.size() >= 25 && (at[at.size() - 6] == '+' || at[at.size() - 6] == '-') && at[at.size() - 3] == ':');
  return zoned && ParseTime(at).has_value();
}

}  // namespace

Result<> validatePasswordEnvelope(std::string_view raw) {
  auto fail = [](const std::string& msg) { return Unexpected(Error::New(msg)); };
  auto v = nlohmann::json::parse(raw, nullptr, false);
  // A literal JSON null skips the shape check and is reported as missing fields. Unparsable text
  // is discarded, is no object, and so gets the plain-value message.
  bool nullValue = !v.is_discarded() && v.is_null();
  if (!nullValue) {
    bool shaped = v.is_object();
    if (shaped) {
      auto vv = v.find("v");
      // An integer too large for int64 is no version either.
      if (vv != v.end() && !vv->is_null() &&
          (!vv->is_number_integer() || (vv->is_number_unsigned() && vv->get<uint64_t>() > INT64_MAX))) {
        shaped = false;
      }
      for (const char* key : {"vaultId", "iv", "ct", "at"}) {
        auto it = v.find(key);
        if (it != v.end() && !it->is_null() && !it->is_string()) shaped = false;
      }
    }
    if (!shaped) return fail("must be an encrypted password envelope, not a plain value");
  }
  auto present = [&](const char* key) { return v.is_object() && v.contains(key) && !v[key].is_null(); };
  if (!present("v") || !present("vaultId") || !present("iv") || !present("ct")) {
    return fail("encrypted password envelope is missing one of v/vaultId/iv/ct");
  }
  int64_t version = v["v"].get<int64_t>();
  if (version < 1 || version > 3) {
    return fail("encrypted password envelope version " + std::to_string(version) + " is not supported");
  }
  std::string vault = v["vaultId"], iv = v["iv"], ct = v["ct"];
  if (vault.empty() || iv.empty() || ct.empty()) return fail("encrypted password envelope has an empty field");
  // The limit applies to the base64 text, before it is decoded.
  if (ct.size() > kMaxEnvelopeCiphertext) {
    return fail("encrypted password is too large (" + std::to_string(ct.size()) + " bytes, limit " +
                std::to_string(kMaxEnvelopeCiphertext) + ")");
  }
  if (!Base64Decode(iv)) return fail("encrypted password envelope's iv is not base64");
  if (!Base64Decode(ct)) return fail("encrypted password envelope's ciphertext is not base64");
  if (version == 3) {
    // "at" is checked only for version 3. Versions 1 and 2 may carry anything there.
    std::string at = present("at") ? v["at"].get<std::string>() : "";
    if (at.empty()) return fail("encrypted password envelope version 3 is missing its timestamp");
    if (!isRFC3339(at)) {
      return fail("encrypted password envelope's timestamp is not RFC3339");
    }
  }
  return Ok();
}

// A key with a null value still counts as present here. The version range and the other fields'
// types are not checked, so this can return 0 or 7 for a value that validatePasswordEnvelope
// rejects.
std::optional<int64_t> envelopeVersion(std::string_view raw) {
  auto v = nlohmann::json::parse(raw, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  for (const char* key : {"v", "vaultId", "iv", "ct"}) {
    if (!v.contains(key)) return std::nullopt;
  }
  if (!v["v"].is_number_integer()) return std::nullopt;
  return v["v"].get<int64_t>();
}

}  // namespace tw::resources
