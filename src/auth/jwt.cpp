/*
 * Issues and verifies HMAC-signed session tokens. Issue signs fixed-order claims under the HS256
 * header. Parse first asks the Keys cache; on a miss it runs verify to check the segments,
 * algorithm and signature and to decode the claims, then remembers the result. Keys holds one
 * keyed HMAC context per digest, and copies of a JWTManager share it. Expiry, not-before and the
 * device-kind refusal are checked on every Parse, whether the token came from the cache or not.
 */
#include "auth/jwt.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/mutex.hpp"
#include "base/rawjson.hpp"

namespace tw::auth {
namespace {

constexpr const char* kDigests[] = {"SHA256", "SHA384", "SHA512"};

// The index into kDigests of a token's "alg", or -1.
int digestFor(std::string_view alg) {
  if (alg == "HS256") return 0;
  if (alg == "HS384") return 1;
  if (alg == "HS512") return 2;
  return -1;
}

// The header every token this node issues carries, base64url-encoded: such a header needs
// no JSON parse.
constexpr std::string_view kIssuedHeader = R"({"alg":"HS256","typ":"JWT"})";

std::unexpected<Error> invalid(const std::string& why) { return Unexpected(Error::WithKind(ErrInvalidToken, why)); }

int64_t unixSeconds(Time t) { return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }

}  // namespace

// One HMAC context per algorithm, keyed once: fetching the algorithm and keying it for each
// token cost more than the rest of a signed-in request. Each signature works on a copy.
class JWTManager::Keys {
 public:
  // The issued header is encoded once here, so verify can compare a token's first segment with it
  // as plain text.
  explicit Keys(const std::string& secret) : issuedHeader_(Base64Encode(kIssuedHeader, Base64::RawURL)) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    for (size_t i = 0; i < std::size(kDigests); ++i) {
      ctx_[i] = mac ? EVP_MAC_CTX_new(mac) : nullptr;
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(kDigests[i]), 0),
                             OSSL_PARAM_construct_end()};
      static const unsigned char kEmpty = 0;
      const unsigned char* key = secret.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(secret.data());
      // A context that could not be created or keyed stays null. Sign then returns an empty string
      // for that algorithm, which verify treats as a failed signature.
      if (ctx_[i] && EVP_MAC_init(ctx_[i], key, secret.size(), params) != 1) {
        EVP_MAC_CTX_free(ctx_[i]);
        ctx_[i] = nullptr;
      }
    }
    EVP_MAC_free(mac);
  }
  ~Keys() {
    for (auto* c : ctx_) EVP_MAC_CTX_free(c);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // The signature of `data` with digest `alg` (an index into kDigests); empty on failure,
  // which no signature matches.
  std::string Sign(int alg, std::string_view data) const {
    // Working on a duplicate leaves the keyed context untouched, so the same Keys can sign again
    // and again without locking.
    EVP_MAC_CTX* c = ctx_[alg] ? EVP_MAC_CTX_dup(ctx_[alg]) : nullptr;
    if (!c) return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    bool ok = EVP_MAC_update(c, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
              EVP_MAC_final(c, out, &len, sizeof out) == 1;
    EVP_MAC_CTX_free(c);
    return ok ? std::string(reinterpret_cast<char*>(out), len) : std::string();
  }

  const std::string& issuedHeader() const { return issuedHeader_; }

  // Tokens whose signature held, with their claims: a session sends the same token with
  // every request, and checking it again costs more than the rest of a small request.
  // Times are checked on every use.
  std::optional<VerifiedToken> Recall(const std::string& token) const {
    MutexLock lock(mu_);
    auto it = verified_.find(token);
    if (it == verified_.end()) return std::nullopt;
    return it->second;
  }
  void Remember(const std::string& token, const VerifiedToken& v) const {
    MutexLock lock(mu_);
    // When the cache is full, the whole cache is dropped rather than one entry evicted; later
    // requests verify again and refill it.
    if (verified_.size() >= kRemembered) verified_.clear();
    verified_.emplace(token, v);
  }

 private:
  static constexpr size_t kRemembered = 4096;

  // Constant after construction
  EVP_MAC_CTX* ctx_[std::size(kDigests)] = {};
  const std::string issuedHeader_;

  mutable Mutex mu_;
  mutable std::unordered_map<std::string, VerifiedToken> verified_ GUARDED_BY(mu_);
};

JWTManager::JWTManager(const std::string& secret) : keys_(std::make_shared<const Keys>(secret)) {}

// With exp at 1,000,000 and now at 920,000 seconds, 80,000 is under 86,400, so the token should be
// renewed; a token without exp never is.
bool Claims::ShouldRenew(Time now) const { return ExpiresAt && *ExpiresAt - unixSeconds(now) < 24 * 3600; }

std::string ClaimsJSON(const Claims& c) {
  std::string out = "{\"uid\":" + rawjson::EncodeString(c.UserID) + ",\"role\":" + rawjson::EncodeString(c.Role);
  if (!c.Kind.empty()) out += ",\"knd\":" + rawjson::EncodeString(c.Kind);
  if (!c.DeviceID.empty()) out += ",\"did\":" + rawjson::EncodeString(c.DeviceID);
  if (!c.PasswordTag.empty()) out += ",\"pwt\":" + rawjson::EncodeString(c.PasswordTag);
  if (c.ExpiresAt) out += ",\"exp\":" + std::to_string(*c.ExpiresAt);
  if (c.IssuedAt) out += ",\"iat\":" + std::to_string(*c.IssuedAt);
  return out + "}";
}

std::string JWTManager::SignForTesting(const std::string& headerJSON, const std::string& claimsJSON) const {
  nlohmann::json header = nlohmann::json::parse(headerJSON);
  std::string signingInput = Base64Encode(headerJSON, Base64::RawURL) + "." + Base64Encode(claimsJSON, Base64::RawURL);
  // A header whose alg digestFor does not know, or a header with no alg, is signed with HS256
  // (index 0) rather than refused.
  int alg = std::max(0, digestFor(header.value("alg", "HS256")));
  return signingInput + "." + Base64Encode(keys_->Sign(alg, signingInput), Base64::RawURL);
}

Result<std::string> JWTManager::Issue(const std::string& userID, const std::string& role,
                                      const std::string& passwordTag, Time now) const {
  Claims c;
  c.UserID = userID;
  c.Role = role;
  c.PasswordTag = passwordTag;
  int64_t iat = unixSeconds(now);
  c.IssuedAt = iat;
  c.ExpiresAt = iat + std::chrono::duration_cast<std::chrono::seconds>(kLifetime).count();
  return SignForTesting(std::string(kIssuedHeader), ClaimsJSON(c));
}

Result<JWTManager::VerifiedToken> JWTManager::verify(const std::string& token) const {
  // A token must have exactly three segments: a is the first dot and b the second, and a missing
  // second dot or an extra third dot is refused.
  size_t a = token.find('.');
  size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) {
    return invalid("token is malformed: token contains an invalid number of segments");
  }
  std::string_view headerPart = std::string_view(token).substr(0, a);
  auto claimsText = Base64Decode(token.substr(a + 1, b - a - 1), Base64::RawURL);
  auto signature = Base64Decode(token.substr(b + 1), Base64::RawURL);
  if (!claimsText || !signature) return invalid("token is malformed: could not base64 decode");
  int alg = 0;
  // A token whose header matches the one this node issues keeps alg 0 (HS256) with no base64 or
  // JSON decoding; any other header is decoded and its alg looked up.
  if (headerPart != keys_->issuedHeader()) {
    auto headerText = Base64Decode(headerPart, Base64::RawURL);
    if (!headerText) return invalid("token is malformed: could not base64 decode");
    auto header = nlohmann::json::parse(*headerText, nullptr, false);
    if (!header.is_object()) return invalid("token is malformed: could not JSON decode");
    auto it = header.find("alg");
    alg = it != header.end() && it->is_string() ? digestFor(it->get<std::string>()) : -1;
  }
  // The claims are parsed before the algorithm is checked, so a token with both a bad alg and
  // unreadable claims reports the claims.
  auto claims = nlohmann::json::parse(*claimsText, nullptr, false);
  if (!claims.is_object()) return invalid("token is malformed: could not JSON decode");
  if (alg < 0) return invalid("token is unverifiable: unexpected signing method");
  // The signature covers the header and claims segments exactly as sent, up to the second dot, not
  // a re-encoding of the decoded JSON.
  std::string expected = keys_->Sign(alg, std::string_view(token).substr(0, b));
  // The length check comes first because CRYPTO_memcmp compares a fixed count; it then compares in
  // time that does not depend on where the bytes differ.
  if (expected.empty() || expected.size() != signature->size() ||
      CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
    return invalid("token signature is invalid: signature is invalid");
  }

  Claims c;
  // An absent or null member leaves its field at the default and succeeds; a member of the wrong
  // type fails the whole token.
  auto text = [&](const char* key, std::string& out) -> bool {
    auto it = claims.find(key);
    if (it == claims.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto seconds = [&](const char* key, std::optional<int64_t>& out) -> bool {
    auto it = claims.find(key);
    if (it == claims.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    // JSON numbers are read as double and truncated, so an exp of 1700000000.9 becomes 1700000000.
    out = static_cast<int64_t>(it->get<double>());
    return true;
  };
  std::optional<int64_t> notBefore;
  if (!text("uid", c.UserID) || !text("role", c.Role) || !text("knd", c.Kind) || !text("did", c.DeviceID) ||
      !text("pwt", c.PasswordTag) || !seconds("exp", c.ExpiresAt) || !seconds("iat", c.IssuedAt) ||
      !seconds("nbf", notBefore)) {
    return invalid("token is malformed: could not JSON decode claims");
  }
  return VerifiedToken{std::move(c), notBefore};
}

Result<Claims> JWTManager::Parse(const std::string& token, Time now) const {
  // Only tokens that passed verify are remembered; a failing token is verified again on each
  // request.
  std::optional<VerifiedToken> v = keys_->Recall(token);
  if (!v) {
    auto fresh = verify(token);
    if (!fresh) return Unexpected(fresh.error());
    v = std::move(*fresh);
    keys_->Remember(token, *v);
  }
  int64_t nowSec = unixSeconds(now);
  // A token is expired from its exp second onward: with exp 1000, a now of 1000 is already
  // refused.
  if (v->claims.ExpiresAt && nowSec >= *v->claims.ExpiresAt)
    return invalid("token has invalid claims: token is expired");
  if (v->notBefore && nowSec < *v->notBefore) return invalid("token has invalid claims: token is not valid yet");
  // Device tokens pass verify and are cached like any other token; they are refused here, after
  // the time checks.
  if (v->claims.Kind == "device") return invalid("device token is not a session");
  return std::move(v->claims);
}

}  // namespace tw::auth
