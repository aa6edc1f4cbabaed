// Ed25519 over raw keys: the 32-byte seed, the 32-byte public key, 64-byte signatures.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::crypto {

inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

// The public key of the key pair derived from `seed` (standard Ed25519 derivation).
Result<std::string> Ed25519PublicKey(std::string_view seed);
// The signature of `message` by the key pair derived from `seed`.
Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message);
// True when `signature` is a valid signature of `message` under `publicKey`.
bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature);

}  // namespace tw::crypto
