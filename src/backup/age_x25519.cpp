/*
 * Implements the age X25519 recipient and identity. Keys are read and printed as Bech32 text, Wrap
 * seals a file key to a public key, and Unwrap opens it with the private key. Both sides get the
 * same wrap key through wrapKey, from an X25519 shared secret salted with the ephemeral share and
 * then the recipient's public key. The sealing itself is left to SealFileKey and OpenFileKey. An
 * identity holds its recipient, so Unwrap can rebuild that salt without computing the public key
 * again.
 */
#include "backup/age_x25519.hpp"

#include "backup/age_wrap.hpp"
#include "backup/bech32.hpp"
#include "base/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/x25519.hpp"

namespace tw::backup {
namespace {

constexpr std::string_view kType = "X25519";
constexpr std::string_view kRecipientHrp = "age";
constexpr std::string_view kIdentityHrp = "AGE-SECRET-KEY-";
// HKDF info string used by both Wrap and Unwrap through wrapKey; changing it changes every wrap
// key derived, so existing stanzas would no longer open.
constexpr std::string_view kInfo = "age-encryption.org/v1/X25519";

std::unexpected<Error> invalidKey(std::string_view what, const std::string& why) {
  return Unexpected(Error::WithKind(ErrInvalidKey, Sprintf("age: invalid %s: %s", what, why)));
}

std::unexpected<Error> malformed(const std::string& why) {
  return Unexpected(Error::WithKind(ErrMalformedHeader, "age: malformed X25519 stanza: " + why));
}

// The key that wraps the file key between an ephemeral share and a recipient.
Result<crypto::Secret> wrapKey(const crypto::Secret& shared, std::string_view share, std::string_view recipient) {
  // Share first, then recipient: with two 32-byte keys the salt is 64 bytes, and both sides must
  // join them in this order to reach the same key.
  std::string salt = std::string(share) + std::string(recipient);
  return crypto::HkdfSha256(shared.view(), salt, kInfo);
}

// The 32 key bytes of a Bech32 text with the prefix `hrp`.
Result<crypto::Secret> decodeKey(std::string_view text, std::string_view hrp, std::string_view what) {
  auto decoded = Bech32Decode(text);
  if (!decoded) return invalidKey(what, decoded.error().message());
  crypto::Secret key = crypto::Secret::TakeFrom(decoded->data);
  // The prefix is checked before the length, so text with the wrong prefix is reported as such
  // even when its length is also wrong.
  if (decoded->hrp != hrp) return invalidKey(what, Sprintf("prefix %q, want %q", decoded->hrp, hrp));
  if (key.size() != crypto::kX25519KeySize) return invalidKey(what, Sprintf("%d key bytes, want 32", key.size()));
  return key;
}

}  // namespace

Result<X25519Recipient> X25519Recipient::Parse(std::string_view text) {
  TW_ASSIGN_OR_RETURN(crypto::Secret key, decodeKey(text, kRecipientHrp, "X25519 recipient"));
  return X25519Recipient(std::string(key.view()));
}

std::string X25519Recipient::String() const { return Bech32Encode(kRecipientHrp, publicKey_); }

Result<std::vector<Stanza>> X25519Recipient::Wrap(std::string_view fileKey) const {
  // A fresh ephemeral key for each call gives each stanza its own shared secret and wrap key,
  // which the all-zero nonce used in sealing depends on.
  TW_ASSIGN_OR_RETURN(crypto::Secret ephemeral, crypto::RandomSecret(crypto::kX25519KeySize), "age: X25519: %w");
  TW_ASSIGN_OR_RETURN(std::string share, crypto::X25519PublicKey(ephemeral.view()), "age: X25519: %w");
  TW_ASSIGN_OR_RETURN(crypto::Secret shared, crypto::X25519SharedSecret(ephemeral.view(), publicKey_),
                      "age: X25519: %w");
  TW_ASSIGN_OR_RETURN(crypto::Secret key, wrapKey(shared, share, publicKey_));
  TW_ASSIGN_OR_RETURN(std::string body, SealFileKey(key.view(), fileKey), "age: X25519: %w");
  // Exactly one stanza: its arguments are the type and the share in unpadded standard Base64 (43
  // characters for 32 bytes), and its body is the sealed key.
  return std::vector<Stanza>{{{std::string(kType), Base64Encode(share, Base64::RawStd)}, std::move(body)}};
}

Result<X25519Identity> X25519Identity::fromPrivate(crypto::Secret privateKey) {
  // The public half is derived once here and stored, so Public and Unwrap never compute it again.
  TW_ASSIGN_OR_RETURN(std::string pub, crypto::X25519PublicKey(privateKey.view()), "age: X25519: %w");
  return X25519Identity(std::move(privateKey), X25519Recipient(std::move(pub)));
}

Result<X25519Identity> X25519Identity::Generate() {
  TW_ASSIGN_OR_RETURN(crypto::Secret key, crypto::RandomSecret(crypto::kX25519KeySize), "age: generate identity: %w");
  return fromPrivate(std::move(key));
}

Result<X25519Identity> X25519Identity::Parse(std::string_view text) {
  TW_ASSIGN_OR_RETURN(crypto::Secret key, decodeKey(text, kIdentityHrp, "X25519 identity"));
  return fromPrivate(std::move(key));
}

// Returned as a Secret because the text encodes the private key.
crypto::Secret X25519Identity::String() const {
  std::string text = Bech32Encode(kIdentityHrp, private_.view());
  return crypto::Secret::TakeFrom(text);
}

Result<std::optional<crypto::Secret>> X25519Identity::Unwrap(const Stanza& stanza) const {
  // A stanza of another type answers nothing rather than an error, so a caller can try each
  // identity on each stanza.
  if (stanza.args[0] != kType) return std::nullopt;
  if (stanza.args.size() != 2) return malformed("wrong number of arguments");
  auto share = Base64Decode(stanza.args[1], Base64::RawStd);
  // Every size is checked before any key agreement, so a malformed stanza costs no cryptographic
  // work.
  if (!share || share->size() != crypto::kX25519KeySize) return malformed("invalid ephemeral share");
  if (stanza.body.size() != kWrappedFileKeySize) return malformed("invalid body size");
  // The private key is known to be good, so a failed agreement is the share's fault: a
  // point of small order, whose shared secret would be all zeros.
  auto shared = crypto::X25519SharedSecret(private_.view(), *share);
  if (!shared) return malformed("ephemeral share of small order (" + shared.error().message() + ")");
  // The identity's own public key fills the recipient slot of the salt, matching what Wrap used.
  TW_ASSIGN_OR_RETURN(crypto::Secret key, wrapKey(*shared, *share, public_.publicKey_));
  return OpenFileKey(key.view(), stanza.body);
}

}  // namespace tw::backup
