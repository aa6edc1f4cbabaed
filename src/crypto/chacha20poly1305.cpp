/*
 * Wraps OpenSSL's ChaCha20-Poly1305 so one object seals and opens many messages under one key. New
 * checks the key length and fetches the cipher and one context a single time. Seal and Open both
 * go through init, which loads the key and nonce into that shared context again before each
 * message, so each call stands on its own. A sealed value is the ciphertext followed by the
 * 16-byte tag. Open reports a tag mismatch as ErrAuthentication and leaves its output empty.
 */
#include "crypto/chacha20poly1305.hpp"

#include <openssl/evp.h>

#include <climits>
#include <utility>

#include "crypto/encryptor.hpp"
#include "crypto/openssl_error.hpp"

namespace tw::crypto {
namespace {

// Presents a string's bytes as the unsigned type OpenSSL takes; the non-const overload is for
// writing into an output buffer that is already sized.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

Result<ChaCha20Poly1305> ChaCha20Poly1305::New(std::string_view key) {
  if (key.size() != kChaCha20Poly1305KeySize) {
    return Unexpected(Errorf("chacha20-poly1305: key must be 32 bytes, got %d", key.size()));
  }
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  // When the fetch fails no context is made, so one check on ctx covers both failures; freeing a
  // null cipher is harmless.
  EVP_CIPHER_CTX* ctx = cipher ? EVP_CIPHER_CTX_new() : nullptr;
  if (!ctx) {
    EVP_CIPHER_free(cipher);
    return Unexpected(Errorf("chacha20-poly1305: %w", OpenSSLError("fetch failed")));
  }
  return ChaCha20Poly1305(cipher, ctx, key);
}

ChaCha20Poly1305::ChaCha20Poly1305(EVP_CIPHER* cipher, EVP_CIPHER_CTX* ctx, std::string_view key)
    : cipher_(cipher), ctx_(ctx), key_(key) {}

// The moved-from object is left holding nulls, which the destructor's free calls accept.
ChaCha20Poly1305::ChaCha20Poly1305(ChaCha20Poly1305&& o) noexcept
    : cipher_(std::exchange(o.cipher_, nullptr)), ctx_(std::exchange(o.ctx_, nullptr)), key_(std::move(o.key_)) {}

ChaCha20Poly1305::~ChaCha20Poly1305() {
  EVP_CIPHER_CTX_free(ctx_);
  EVP_CIPHER_free(cipher_);
}

// The key is set again with every nonce: it costs next to nothing for this cipher and
// leaves no state of the previous message behind.
Result<> ChaCha20Poly1305::init(bool seal, std::string_view nonce) {
  if (nonce.size() != kChaCha20Poly1305NonceSize) {
    return Unexpected(Errorf("chacha20-poly1305: nonce must be 12 bytes, got %d", nonce.size()));
  }
  const unsigned char* key = reinterpret_cast<const unsigned char*>(key_.view().data());
  int ok = seal ? EVP_EncryptInit_ex2(ctx_, cipher_, key, bytes(nonce), nullptr)
                : EVP_DecryptInit_ex2(ctx_, cipher_, key, bytes(nonce), nullptr);
  if (ok != 1) return Unexpected(OpenSSLError("chacha20-poly1305: init failed"));
  return Ok();
}

Result<> ChaCha20Poly1305::Seal(std::string_view nonce, std::string_view plaintext, std::string& out) {
  if (plaintext.size() > INT_MAX) return Unexpected(Error::New("chacha20-poly1305: message too long"));
  TW_TRY(init(/*seal=*/true, nonce));
  // The buffer holds the ciphertext, which for this stream cipher is as long as the plaintext, and
  // then the tag; a 5-byte plaintext gives a 21-byte `out` with the tag at offset 5.
  out.resize(plaintext.size() + kChaCha20Poly1305TagSize);
  int n = 0, fin = 0;
  if (EVP_EncryptUpdate(ctx_, bytes(out), &n, bytes(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx_, bytes(out) + n, &fin) != 1 || static_cast<size_t>(n + fin) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kChaCha20Poly1305TagSize, bytes(out) + plaintext.size()) != 1) {
    return Unexpected(OpenSSLError("chacha20-poly1305: seal failed"));
  }
  return Ok();
}

Result<> ChaCha20Poly1305::Open(std::string_view nonce, std::string_view sealed, std::string& out) {
  out.clear();
  // Input too short to hold a tag is reported like a bad tag, not as a separate error.
  if (sealed.size() < kChaCha20Poly1305TagSize) return Unexpected(ErrAuthentication);
  if (sealed.size() > INT_MAX) return Unexpected(Error::New("chacha20-poly1305: message too long"));
  TW_TRY(init(/*seal=*/false, nonce));
  size_t len = sealed.size() - kChaCha20Poly1305TagSize;
  // The tag is copied because the control call takes a writable pointer.
  std::string tag(sealed.substr(len));
  out.resize(len);
  int n = 0, fin = 0;
  if (EVP_DecryptUpdate(ctx_, bytes(out), &n, bytes(sealed), static_cast<int>(len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kChaCha20Poly1305TagSize, tag.data()) != 1) {
    out.clear();
    return Unexpected(OpenSSLError("chacha20-poly1305: open failed"));
  }
  // Final checks the tag; the plaintext already written is wiped so unauthenticated bytes never
  // reach the caller.
  if (EVP_DecryptFinal_ex(ctx_, bytes(out) + n, &fin) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
    (void)OpenSSLError("");  // drop whatever the failed check left on the queue
    return Unexpected(ErrAuthentication);
  }
  return Ok();
}

}  // namespace tw::crypto
