/*
 * Ed25519 key derivation, signing and verification over raw 32-byte seeds and public keys, built
 * on OpenSSL's one-shot digest-sign calls. Signing and public-key derivation rebuild the private
 * key from the seed on every call. Verification never reports an error, only true or false.
 */
#include "crypto/ed25519.hpp"

#include <openssl/evp.h>

#include <memory>

#include "crypto/openssl_error.hpp"
#include "crypto/raw_key.hpp"

namespace tw::crypto {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Rejects a seed that is not 32 bytes with an error that names the seed.
Result<Pkey> privateKey(std::string_view seed) { return RawPrivateKey(EVP_PKEY_ED25519, seed, "ed25519", "seed"); }

}  // namespace

Result<std::string> Ed25519PublicKey(std::string_view seed) {
  TW_ASSIGN_OR_RETURN(Pkey key, privateKey(seed));
  return PublicKeyBytes(key.get(), "ed25519");
}

Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  TW_ASSIGN_OR_RETURN(Pkey key, privateKey(seed));
  MdCtx ctx(EVP_MD_CTX_new());
  std::string sig(kEd25519SignatureSize, '\0');
  size_t len = sig.size();
  // Ed25519 takes no separate digest, so the digest argument is null and the whole message goes
  // through a single EVP_DigestSign call; `len` must come back as 64.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message), message.size()) !=
          1 ||
      len != sig.size()) {
    return Unexpected(OpenSSLError("ed25519: sign failed"));
  }
  return sig;
}

bool Ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  // Wrong lengths are refused before OpenSSL sees them.
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
  (void)OpenSSLError("");  // a refused signature leaves its reason on the queue
  return ok;
}

}  // namespace tw::crypto
