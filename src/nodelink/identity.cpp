/*
 * Loads a device's Ed25519 identity from its key file, or creates the file. LoadOrCreateIdentity
 * reads the file; when present its Base64 seed is checked and passed to FromSeed, and when absent
 * createIdentity makes a random seed and writes it without replacing anything, falling back to
 * reading the other writer's file when it loses a race. Copies of the seed and the file text are
 * wiped with OPENSSL_cleanse once used, and the private key string, seed then public key, is wiped
 * in the destructor.
 */
#include "nodelink/identity.hpp"

#include <openssl/crypto.h>

#include "base/encoding.hpp"
#include "base/file.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "crypto/ed25519.hpp"
#include "devices/fingerprint.hpp"

namespace tw::nodelink {
namespace {

Result<std::shared_ptr<const Identity>> parseKeyFile(const std::string& path, const std::string& content) {
  // Surrounding whitespace, such as the file's trailing line feed, is trimmed before decoding; a
  // seed of any other length is rejected and the file is left as it is.
  Result<std::string> seed = Base64Decode(utf8::TrimSpace(content));
  if (!seed || seed->size() != crypto::kEd25519SeedSize) {
    return Unexpected(Error::WithKind(
        ErrInvalidDeviceKey, Sprintf("device key at %s is not a valid key — move it aside to generate a new "
                                     "identity (note that doing so makes this machine a new device, which has to "
                                     "be approved again)",
                                     path)));
  }
  auto identity = Identity::FromSeed(*seed);
  OPENSSL_cleanse(seed->data(), seed->size());
  return identity;
}

Result<std::shared_ptr<const Identity>> createIdentity(const std::string& path) {
  // The key folder is created owner-only (0700) before the key is written.
  TW_TRY(MakeDirs(ParentDir(path), 0700), "create device key directory: %w");
  TW_ASSIGN_OR_RETURN(std::string seed, RandomBytes(crypto::kEd25519SeedSize));
  TW_ASSIGN_OR_RETURN(auto identity, Identity::FromSeed(seed));
  std::string content = Base64Encode(seed) + "\n";
  OPENSSL_cleanse(seed.data(), seed.size());
  // Written whole under a temporary name and moved into place only if the path is still
  // free, so a concurrent loader never sees a half-written key and no key is overwritten.
  Result<> written = WriteFileAtomic(path, content, 0600, /*replace=*/false);
  OPENSSL_cleanse(content.data(), content.size());
  if (written) return identity;
  // Only ErrExist means another writer got there first; every other write error is returned.
  if (!Is(written.error(), ErrExist)) {
    return Unexpected(Errorf("create device key: %w", written.error()));
  }
  // Another process created it first: use its key.
  TW_ASSIGN_OR_RETURN(std::string theirs, ReadWholeFile(path), "read device key: %w");
  // The other writer's file goes through the same checks as any loaded key.
  return parseKeyFile(path, theirs);
}

}  // namespace

Identity::Identity(std::string publicKey, std::string privateKey)
    : public_(std::move(publicKey)), private_(std::move(privateKey)) {}

Identity::~Identity() { OPENSSL_cleanse(private_.data(), private_.size()); }

Result<std::shared_ptr<const Identity>> Identity::FromSeed(std::string_view seed) {
  TW_ASSIGN_OR_RETURN(std::string pub, crypto::Ed25519PublicKey(seed));
  // private_ is 64 bytes, seed followed by public key; Sign passes only its first 32, the seed, to
  // Ed25519Sign.
  std::string priv = std::string(seed) + pub;
  return std::shared_ptr<const Identity>(new Identity(std::move(pub), std::move(priv)));
}

std::string Identity::Fingerprint() const { return devices::Fingerprint(public_); }

std::string Identity::PublicKeyBase64() const { return Base64Encode(public_); }

Result<std::string> Identity::Sign(std::string_view message) const {
  TW_ASSIGN_OR_RETURN(std::string sig, crypto::Ed25519Sign(std::string_view(private_).substr(0, 32), message));
  return Base64Encode(sig);
}

Result<devices::TLSCertificate> Identity::TLSCertificate() const {
  return devices::SelfSignedCertificate(public_, private_);
}

Result<std::shared_ptr<const Identity>> LoadOrCreateIdentity(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path);
  if (content) return parseKeyFile(path, *content);
  // Only a missing file leads to creation; any other read error is returned wrapped, and no new
  // key is made.
  if (Is(content.error(), ErrNotExist)) return createIdentity(path);
  return Unexpected(Errorf("read device key: %w", content.error()));
}

}  // namespace tw::nodelink
