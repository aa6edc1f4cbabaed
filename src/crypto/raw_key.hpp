// OpenSSL key handles over the raw 32-byte keys of Ed25519 and X25519 (internal to crypto).
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tw::crypto {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The key of `type` (EVP_PKEY_ED25519, EVP_PKEY_X25519) made from 32 raw bytes. Errors
// read "<algorithm>: <what> must be 32 bytes, got N".
Result<Pkey> RawPrivateKey(int type, std::string_view key, const char* algorithm, const char* what);
Result<Pkey> RawPublicKey(int type, std::string_view key, const char* algorithm);

// The 32 raw bytes of the public half of `key`.
Result<std::string> PublicKeyBytes(EVP_PKEY* key, const char* algorithm);

}  // namespace tw::crypto
