// Key derivation: HKDF-SHA-256 (RFC 5869) and scrypt (RFC 7914).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "crypto/secret.hpp"

namespace tw::crypto {

// HKDF-Extract with `salt` (none when empty) followed by HKDF-Expand with `info`.
Result<Secret> HkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length = 32);

// scrypt with N = 2^logN. Needs about 128·r·N bytes of memory, so callers that take the
// parameters from outside must bound logN first.
Result<Secret> Scrypt(std::string_view passphrase, std::string_view salt, int logN, uint64_t r, uint64_t p,
                      size_t length);

}  // namespace tw::crypto
