// X25519 (RFC 7748) over raw 32-byte keys.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "crypto/secret.hpp"

namespace tw::crypto {

inline constexpr size_t kX25519KeySize = 32;

// X25519(privateKey, basepoint): the public key of a private key.
Result<std::string> X25519PublicKey(std::string_view privateKey);

// X25519(privateKey, peerPublic). Fails for a peer key of small order, whose shared secret
// would be all zeros.
Result<Secret> X25519SharedSecret(std::string_view privateKey, std::string_view peerPublic);

}  // namespace tw::crypto
