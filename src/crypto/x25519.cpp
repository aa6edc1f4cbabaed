#include "crypto/x25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/openssl_error.hpp"

namespace tw::crypto {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Result<Pkey> loadPrivate(std::string_view key) {
  if (key.size() != kX25519KeySize) {
    return Unexpected(Errorf("x25519: private key must be 32 bytes, got %d", key.size()));
  }
  Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(key), key.size()));
  if (!k) return Unexpected(OpenSSLError("x25519: bad private key"));
  return k;
}

}  // namespace

Result<std::string> X25519PublicKey(std::string_view privateKey) {
  TW_ASSIGN_OR_RETURN(Pkey key, loadPrivate(privateKey));
  std::string out(kX25519KeySize, '\0');
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
      len != out.size()) {
    return Unexpected(OpenSSLError("x25519: public key"));
  }
  return out;
}

Result<Secret> X25519SharedSecret(std::string_view privateKey, std::string_view peerPublic) {
  TW_ASSIGN_OR_RETURN(Pkey key, loadPrivate(privateKey));
  if (peerPublic.size() != kX25519KeySize) {
    return Unexpected(Errorf("x25519: public key must be 32 bytes, got %d", peerPublic.size()));
  }
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublic), peerPublic.size()));
  if (!peer) return Unexpected(OpenSSLError("x25519: bad public key"));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  Secret out(kX25519KeySize);
  size_t len = out.size();
  // OpenSSL refuses to derive an all-zero secret (a peer key of small order).
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
      len != out.size()) {
    return Unexpected(Errorf("x25519: %w", OpenSSLError("derive failed")));
  }
  static const char kZeros[kX25519KeySize] = {};
  if (CRYPTO_memcmp(out.data(), kZeros, kX25519KeySize) == 0) {
    return Unexpected(Error::New("x25519: shared secret is zero"));
  }
  return out;
}

}  // namespace tw::crypto
