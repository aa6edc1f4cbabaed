/*
 * Builds OpenSSL key objects from raw 32-byte keys and reads the raw public key back. Wrong
 * lengths and OpenSSL refusals become errors that name the algorithm.
 */
#include "crypto/raw_key.hpp"

#include "crypto/openssl_error.hpp"

namespace tw::crypto {
namespace {

constexpr size_t kRawKeySize = 32;

}  // namespace

// `what` names the key in the length error, such as the seed; when OpenSSL queued its own reason,
// that text replaces the bad-key message.
Result<Pkey> RawPrivateKey(int type, std::string_view key, const char* algorithm, const char* what) {
  if (key.size() != kRawKeySize) {
    return Unexpected(Errorf("%s: %s must be 32 bytes, got %d", algorithm, what, key.size()));
  }
  Pkey k(EVP_PKEY_new_raw_private_key(type, nullptr, bytes(key), key.size()));
  if (!k) return Unexpected(OpenSSLError(Sprintf("%s: bad private key", algorithm)));
  return k;
}

Result<Pkey> RawPublicKey(int type, std::string_view key, const char* algorithm) {
  if (key.size() != kRawKeySize) {
    return Unexpected(Errorf("%s: public key must be 32 bytes, got %d", algorithm, key.size()));
  }
  Pkey k(EVP_PKEY_new_raw_public_key(type, nullptr, bytes(key), key.size()));
  if (!k) return Unexpected(OpenSSLError(Sprintf("%s: bad public key", algorithm)));
  return k;
}

Result<std::string> PublicKeyBytes(EVP_PKEY* key, const char* algorithm) {
  std::string out(kRawKeySize, '\0');
  size_t len = out.size();
  // `len` goes in as the buffer size and comes back as the key length, which must be exactly 32.
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != out.size()) {
    return Unexpected(OpenSSLError(Sprintf("%s: public key", algorithm)));
  }
  return out;
}

}  // namespace tw::crypto
