// The age X25519 recipient type: a public key "age1…" and its identity
// "AGE-SECRET-KEY-1…", both Bech32. A stanza carries a fresh ephemeral share; the file
// key is sealed under HKDF-SHA-256 of the shared secret, salted with the share and the
// recipient.
#pragma once

#include <string>
#include <string_view>

#include "backup/age.hpp"

namespace tw::backup {

class X25519Recipient final : public Recipient {
 public:
  // "age1" and the Bech32 of the 32-byte public key; ErrInvalidKey otherwise.
  static Result<X25519Recipient> Parse(std::string_view text);
  std::string String() const;

  Result<std::vector<Stanza>> Wrap(std::string_view fileKey) const override;

 private:
  friend class X25519Identity;
  explicit X25519Recipient(std::string publicKey) : publicKey_(std::move(publicKey)) {}
  std::string publicKey_;
};

class X25519Identity final : public Identity {
 public:
  static Result<X25519Identity> Generate();
  // "AGE-SECRET-KEY-1" and the Bech32 of the 32-byte private key, in upper case, as
  // age-keygen writes it; ErrInvalidKey otherwise.
  static Result<X25519Identity> Parse(std::string_view text);
  // The secret text that Parse reads.
  crypto::Secret String() const;
  const X25519Recipient& Public() const { return public_; }

  Result<std::optional<crypto::Secret>> Unwrap(const Stanza& stanza) const override;

 private:
  X25519Identity(crypto::Secret privateKey, X25519Recipient pub)
      : private_(std::move(privateKey)), public_(std::move(pub)) {}
  static Result<X25519Identity> fromPrivate(crypto::Secret privateKey);

  crypto::Secret private_;
  X25519Recipient public_;
};

}  // namespace tw::backup
