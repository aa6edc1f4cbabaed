/*
 * Wraps and unwraps the file key for the age scrypt stanza. A key derived with scrypt from the
 * passphrase and a labelled salt seals the file key through SealFileKey. Unwrap first checks the
 * stanza's three arguments, then the work factor against its limit, then the body size. Only after
 * that does it derive the same key and open the body with OpenFileKey.
 */
#include "backup/age_scrypt.hpp"

#include <climits>
#include <string>

#include "backup/age_wrap.hpp"
#include "base/encoding.hpp"
#include "base/random.hpp"
#include "crypto/kdf.hpp"

namespace tw::backup {
namespace {

constexpr std::string_view kType = "scrypt";
constexpr std::string_view kSaltLabel = "age-encryption.org/v1/scrypt";
constexpr size_t kSaltSize = 16;

std::unexpected<Error> malformed(const std::string& why) {
  return Unexpected(Error::WithKind(ErrMalformedHeader, "age: malformed scrypt stanza: " + why));
}

Result<crypto::Secret> wrapKey(const crypto::Secret& passphrase, std::string_view salt, int workFactor) {
  // scrypt gets the label followed by the 16 random bytes as its salt, while the stanza carries
  // only the random bytes.
  std::string labelled = std::string(kSaltLabel) + std::string(salt);
  // The 8 and 1 are r and p as the format fixes them; only the work factor varies per stanza.
  return crypto::Scrypt(passphrase.view(), labelled, workFactor, 8, 1, 32);
}

// A work factor as the format writes it: decimal digits without a leading zero.
bool isWorkFactor(std::string_view text) {
  if (text.empty() || text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Result<std::vector<Stanza>> ScryptRecipient::Wrap(std::string_view fileKey) const {
  if (workFactor_ < 1 || workFactor_ > kScryptMaxWorkFactor) {
    return Unexpected(Errorf("age: scrypt work factor %d out of range", workFactor_));
  }
  TW_ASSIGN_OR_RETURN(std::string salt, RandomBytes(kSaltSize), "age: scrypt salt: %w");
  TW_ASSIGN_OR_RETURN(crypto::Secret key, wrapKey(passphrase_, salt, workFactor_), "age: %w");
  TW_ASSIGN_OR_RETURN(std::string body, SealFileKey(key.view(), fileKey), "age: scrypt: %w");
  return std::vector<Stanza>{
      {{std::string(kType), Base64Encode(salt, Base64::RawStd), std::to_string(workFactor_)}, std::move(body)}};
}

Result<std::optional<crypto::Secret>> ScryptIdentity::Unwrap(const Stanza& stanza) const {
  // A stanza of another type gives nothing, so Decrypt goes on to the next stanza or identity.
  if (stanza.args[0] != kType) return std::nullopt;
  if (stanza.args.size() != 3) return malformed("wrong number of arguments");
  auto salt = Base64Decode(stanza.args[1], Base64::RawStd);
  if (!salt || salt->size() != kSaltSize) return malformed("invalid salt");
  const std::string& text = stanza.args[2];
  if (!isWorkFactor(text)) return malformed("invalid work factor");
  // Three or more digits become INT_MAX without parsing, so stoi cannot overflow; "22" parses to
  // 22, while "123" is compared as INT_MAX.
  int workFactor = text.size() > 2 ? INT_MAX : std::stoi(text);
  // The limit is checked before the body size and before scrypt runs, so an oversized work factor
  // costs no derivation.
  if (workFactor > maxWorkFactor_) {
    return Unexpected(Error::WithKind(ErrWorkFactor, Sprintf("age: scrypt work factor %s is above the limit of %d",
                                                             text.substr(0, 10), maxWorkFactor_)));
  }
  if (stanza.body.size() != kWrappedFileKeySize) return malformed("invalid body size");
  TW_ASSIGN_OR_RETURN(crypto::Secret key, wrapKey(passphrase_, *salt, workFactor), "age: %w");
  return OpenFileKey(key.view(), stanza.body);
}

}  // namespace tw::backup
