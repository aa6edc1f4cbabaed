/*
 * Gives account keys their age order and builds a first key from configured or random material.
 */
#include "accountkey/key.hpp"

#include "base/random.hpp"
#include "crypto/hash.hpp"

namespace tw::accountkey {

bool Key::Older(const Key& other) const {
  // Equal times fall back to the id; std::string compares bytes as unsigned, so "\x80" sorts after
  // "a" and distinct ids never tie.
  if (CreatedAt != other.CreatedAt) return CreatedAt < other.CreatedAt;
  return ID < other.ID;
}

Result<Key> KeyFrom(std::string_view material) {
  std::string bytes;
  if (material.empty()) {
    TW_ASSIGN_OR_RETURN(bytes, RandomBytes(kKeySize));
  } else if (material.size() != kKeySize) {
    return Unexpected(
        Error::WithKind(ErrKeySize, Sprintf("accountkey: key must be 32 bytes, got %d", material.size())));
  } else {
    bytes = material;
  }
  // Sixteen hex characters are the first 8 bytes of the digest.
  std::string id = crypto::Sha256Hex(bytes).substr(0, 16);
  return Key{std::move(id), std::move(bytes), Now()};
}

}  // namespace tw::accountkey
