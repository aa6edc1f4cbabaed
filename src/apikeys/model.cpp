/*
 * Decides whether a key may still be used, renders a key as the JSON view the handlers send, and
 * hashes tokens for storage and lookup.
 */
#include "apikeys/model.hpp"

#include "crypto/hash.hpp"

namespace tw::apikeys {

bool Key::Usable(Time now) const {
  if (RevokedAt) return false;
  // Expiry is exclusive: at now equal to ExpiresAt the key is already unusable.
  return !ExpiresAt || now < *ExpiresAt;
}

// UserID is never written, and each optional timestamp is left out when unset.
nlohmann::ordered_json ToJSON(const Key& k) {
  nlohmann::ordered_json j;
  j["id"] = k.ID;
  j["name"] = k.Name;
  j["prefix"] = k.Prefix;
  j["modules"] = k.Modules;
  j["access"] = k.Access;
  j["createdAt"] = FormatTime(k.CreatedAt);
  if (k.LastUsedAt) j["lastUsedAt"] = FormatTime(*k.LastUsedAt);
  if (k.ExpiresAt) j["expiresAt"] = FormatTime(*k.ExpiresAt);
  if (k.RevokedAt) j["revokedAt"] = FormatTime(*k.RevokedAt);
  return j;
}

std::string HashToken(std::string_view token) { return crypto::Sha256Hex(token); }

}  // namespace tw::apikeys
