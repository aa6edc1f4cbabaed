/*
 * Turns raw 32-byte X25519 keys into OpenSSL key handles through the raw_key helpers and runs EVP
 * derivation on them, either to get the public half of a private key or to compute a
 * Diffie-Hellman shared secret, which is returned as a Secret.
 */
#include "crypto/x25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/openssl_error.hpp"
#include "crypto/raw_key.hpp"

namespace tw::crypto {
namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

Result<Pkey> loadPrivate(std::string_view key) { return RawPrivateKey(EVP_PKEY_X25519, key, "x25519", "private key"); }

}  // namespace

Result<std::string> X25519PublicKey(std::string_view privateKey) {
  TW_ASSIGN_OR_RETURN(Pkey key, loadPrivate(privateKey));
  return PublicKeyBytes(key.get(), "x25519");
}

Result<Secret> X25519SharedSecret(std::string_view privateKey, std::string_view peerPublic) {
  TW_ASSIGN_OR_RETURN(Pkey key, loadPrivate(privateKey));
  TW_ASSIGN_OR_RETURN(Pkey peer, RawPublicKey(EVP_PKEY_X25519, peerPublic, "x25519"));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The secret is written straight into a Secret so it is wiped when dropped; len is in and out,
  // and a derive that writes anything other than 32 bytes counts as a failure.
  Secret out(kX25519KeySize);
  size_t len = out.size();
  // OpenSSL refuses to derive an all-zero secret (a peer key of small order); the check
  // below makes that independent of the version.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != out.size()) {
    return Unexpected(Errorf("x25519: %w", OpenSSLError("derive failed")));
  }
  static const char kZeros[kX25519KeySize] = {};
  // CRYPTO_memcmp compares in constant time, so the check takes the same time whatever bytes the
  // secret holds.
  if (CRYPTO_memcmp(out.data(), kZeros, kX25519KeySize) == 0) {
    return Unexpected(Error::New("x25519: shared secret is zero"));
  }
  return out;
}

}  // namespace tw::crypto
