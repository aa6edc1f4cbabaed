// ChaCha20-Poly1305 (RFC 8439) under one key for many messages: the cipher is fetched
// and a context made once, so sealing a stream chunk by chunk costs only the cipher.
//
// Thread-safety: one thread at a time per object.
#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "crypto/secret.hpp"

namespace tw::crypto {

inline constexpr size_t kChaCha20Poly1305KeySize = 32;
inline constexpr size_t kChaCha20Poly1305NonceSize = 12;
inline constexpr size_t kChaCha20Poly1305TagSize = 16;

class ChaCha20Poly1305 {
 public:
  static Result<ChaCha20Poly1305> New(std::string_view key);
  ~ChaCha20Poly1305();
  ChaCha20Poly1305(ChaCha20Poly1305&& o) noexcept;
  ChaCha20Poly1305& operator=(ChaCha20Poly1305&&) = delete;
  ChaCha20Poly1305(const ChaCha20Poly1305&) = delete;
  ChaCha20Poly1305& operator=(const ChaCha20Poly1305&) = delete;

  // Sets `out` to ciphertext ‖ tag (its storage is reused across calls).
  Result<> Seal(std::string_view nonce, std::string_view plaintext, std::string& out);
  // Sets `out` to the plaintext of ciphertext ‖ tag; ErrAuthentication (of crypto) when
  // the tag does not match, and `out` is then empty.
  Result<> Open(std::string_view nonce, std::string_view sealed, std::string& out);

 private:
  ChaCha20Poly1305(EVP_CIPHER* cipher, EVP_CIPHER_CTX* ctx, std::string_view key);
  Result<> init(bool seal, std::string_view nonce);

  EVP_CIPHER* cipher_;
  EVP_CIPHER_CTX* ctx_;
  Secret key_;
};

}  // namespace tw::crypto
