// Sealing of short texts (secret field values, stored account passwords) with
// AES-256-GCM. An Encryptor seals with one current key and opens with the current key or
// any retired one, so keys can be rotated without rewriting stored values.
//
// Sealed text: standard Base64 (padded) of nonce (12 random bytes) ‖ ciphertext ‖ tag
// (16 bytes), no associated data.
//
// Thread-safety: every method may be called from any thread at any time. Encrypt and
// Decrypt only take the lock to copy the key list; key changes take it exclusively.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/mutex.hpp"

namespace tw::crypto {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;

// "crypto: key must be 32 bytes, got %d"
inline const Sentinel ErrKeySize{"crypto: key must be 32 bytes"};
inline const Sentinel ErrCiphertextTooShort{"crypto: ciphertext too short"};
// The GCM tag did not match: wrong key, or the text was altered or cut short.
// Decrypt wraps it as "crypto: decrypt: message authentication failed".
inline const Sentinel ErrAuthentication{"message authentication failed"};

class Encryptor {
 public:
  // An Encryptor whose current key is `key` (32 bytes) and which has no retired keys.
  static Result<std::shared_ptr<Encryptor>> New(std::string_view key);

  ~Encryptor();
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;

  // Makes `key` the sealing key; the previous one stays usable for opening. On error
  // nothing changes.
  Result<> UseKey(std::string_view key);
  // Adds `key` as one more key that opens (but never seals).
  Result<> AlsoDecryptWith(std::string_view key);

  // The sealed text of `plaintext`; sealing the same text twice gives different results.
  Result<std::string> Encrypt(std::string_view plaintext) const;
  // Opens with the current key, then the retired ones in the order they were added.
  Result<std::string> Decrypt(std::string_view sealed) const;

 private:
  class Key;  // one AES-256-GCM key

  explicit Encryptor(std::shared_ptr<const Key> current);

  mutable SharedMutex mu_;
  std::shared_ptr<const Key> current_ GUARDED_BY(mu_);
  std::vector<std::shared_ptr<const Key>> retired_ GUARDED_BY(mu_);  // only grows
};

}  // namespace tw::crypto
