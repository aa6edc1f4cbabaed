/*
 * Wraps and unwraps a file key with ChaCha20-Poly1305 under a stanza's wrap key, always with an
 * all-zero nonce.
 */
#include "backup/age_wrap.hpp"

#include "crypto/chacha20poly1305.hpp"
#include "crypto/encryptor.hpp"

namespace tw::backup {
namespace {

const std::string kZeroNonce(crypto::kChaCha20Poly1305NonceSize, '\0');

}  // namespace

Result<std::string> SealFileKey(std::string_view wrapKey, std::string_view fileKey) {
  TW_ASSIGN_OR_RETURN(crypto::ChaCha20Poly1305 aead, crypto::ChaCha20Poly1305::New(wrapKey));
  std::string body;
  TW_TRY(aead.Seal(kZeroNonce, fileKey, body));
  return body;
}

Result<std::optional<crypto::Secret>> OpenFileKey(std::string_view wrapKey, std::string_view body) {
  TW_ASSIGN_OR_RETURN(crypto::ChaCha20Poly1305 aead, crypto::ChaCha20Poly1305::New(wrapKey));
  std::string plain;
  // A failed authentication means only that this key does not open the body: it becomes an empty
  // optional, while every other error is passed on.
  if (Result<> r = aead.Open(kZeroNonce, body, plain); !r) {
    if (Is(r.error(), crypto::ErrAuthentication)) return std::nullopt;
    return Unexpected(r.error());
  }
  return crypto::Secret::TakeFrom(plain);
}

}  // namespace tw::backup
