/*
 * Encrypts and decrypts age files. Encrypt draws a file key and has every recipient wrap it into
 * stanzas. It then writes the header with its HMAC and hands over to the payload writer. Decrypt
 * reads the header and takes the first identity and stanza that yield the file key. It checks the
 * HMAC with that key and hands the payload reader the bytes already read past the header.
 */
#include "backup/age.hpp"

#include <openssl/crypto.h>

#include "base/encoding.hpp"
#include "base/random.hpp"
#include "crypto/hash.hpp"
#include "crypto/kdf.hpp"

namespace tw::backup {
namespace {

constexpr std::string_view kScryptType = "scrypt";

Result<std::string> headerMac(std::string_view fileKey, std::string_view macInput) {
  // The MAC key comes from HKDF-SHA256 over the file key with an empty salt and the label
  // "header", so only a holder of the file key can make or check the MAC.
  TW_ASSIGN_OR_RETURN(crypto::Secret key, crypto::HkdfSha256(fileKey, "", "header"), "age: header key: %w");
  return crypto::HmacSha256(key.view(), macInput);
}

// A passphrase stanza must be alone, or a file would open with the passphrase while
// anyone holding another recipient's key could have made it.
bool scryptMixed(const std::vector<Stanza>& stanzas) {
  // A lone stanza passes whatever its type; with two or more, any scrypt stanza among them fails
  // the check.
  if (stanzas.size() < 2) return false;
  for (const Stanza& s : stanzas) {
    if (s.args[0] == kScryptType) return true;
  }
  return false;
}

}  // namespace

Result<std::unique_ptr<AgeWriter>> Encrypt(Sink sink, const std::vector<const Recipient*>& recipients) {
  if (recipients.empty()) return Unexpected(Error::New("age: no recipients"));
  TW_ASSIGN_OR_RETURN(std::string random, RandomBytes(kFileKeySize), "age: file key: %w");
  crypto::Secret fileKey(random);
  // The plain string holding the key bytes is wiped right after the Secret is built from it.
  OPENSSL_cleanse(random.data(), random.size());

  std::vector<Stanza> stanzas;
  for (const Recipient* r : recipients) {
    TW_ASSIGN_OR_RETURN(std::vector<Stanza> more, r->Wrap(fileKey.view()));
    for (Stanza& s : more) stanzas.push_back(std::move(s));
  }
  // The check runs on the stanzas, not the recipients, so any recipient class that emits a scrypt
  // stanza is caught.
  if (scryptMixed(stanzas)) return Unexpected(Error::New("age: a passphrase recipient must be the only recipient"));
  TW_ASSIGN_OR_RETURN(std::string header, EncodeHeader(stanzas));
  TW_ASSIGN_OR_RETURN(std::string mac, headerMac(fileKey.view(), header));
  // EncodeHeader ends on "---", so this completes the MAC line with a space, unpadded base64 and a
  // line feed.
  header += ' ' + Base64Encode(mac, Base64::RawStd) + '\n';
  TW_TRY(sink(header));
  return AgeWriter::Start(fileKey.view(), std::move(sink));
}

Result<std::unique_ptr<AgeReader>> Decrypt(ByteReader& in, const std::vector<const Identity*>& identities) {
  std::string rest;
  TW_ASSIGN_OR_RETURN(Header header, ReadHeader(in, rest));
  if (scryptMixed(header.stanzas)) {
    return Unexpected(
        Error::WithKind(ErrMalformedHeader, "age: malformed header: an scrypt stanza must be the only stanza"));
  }
  std::optional<crypto::Secret> fileKey;
  for (const Identity* id : identities) {
    for (const Stanza& s : header.stanzas) {
      // An error from any Unwrap ends the search at once; nullopt moves on to the next stanza,
      // then to the next identity.
      TW_ASSIGN_OR_RETURN(fileKey, id->Unwrap(s));
      if (fileKey) break;
    }
    if (fileKey) break;
  }
  if (!fileKey) return Unexpected(ErrNoIdentityMatch);
  TW_ASSIGN_OR_RETURN(std::string mac, headerMac(fileKey->view(), header.macInput));
  // ReadHeader returns a MAC only when it is exactly kHeaderMacSize bytes, and the comparison
  // takes constant time.
  if (CRYPTO_memcmp(mac.data(), header.mac.data(), kHeaderMacSize) != 0) return Unexpected(ErrHeaderMac);
  return AgeReader::Start(fileKey->view(), in, std::move(rest));
}

}  // namespace tw::backup
