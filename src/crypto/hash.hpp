// SHA-256, the digest behind key ids, device fingerprints and content hashes, and
// HMAC-SHA-256.
#pragma once

#include <string>
#include <string_view>

namespace tw::crypto {

inline constexpr size_t kSha256Size = 32;

// The 32-byte SHA-256 digest of `data`.
std::string Sha256(std::string_view data);

// The digest as 64 lowercase hexadecimal characters.
std::string Sha256Hex(std::string_view data);

// The 32-byte HMAC-SHA-256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);

}  // namespace tw::crypto
