/*
 * Names a device key by the hex SHA-256 of its raw bytes, and shortens that name into four
 * space-separated groups for display.
 */
#include "devices/fingerprint.hpp"

#include "crypto/hash.hpp"

namespace tw::devices {

std::string Fingerprint(std::string_view publicKey) { return crypto::Sha256Hex(publicKey); }

std::string HumanFingerprint(std::string_view fingerprint) {
  // Shorter text cannot fill four groups of four, so it is returned as given.
  if (fingerprint.size() < 16) return std::string(fingerprint);
  std::string out;
  // i takes the values 0, 4, 8 and 12; characters beyond 16 are dropped.
  for (size_t i = 0; i < 16; i += 4) {
    if (i > 0) out += ' ';
    out += fingerprint.substr(i, 4);
  }
  return out;
}

}  // namespace tw::devices
