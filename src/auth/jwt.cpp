#include "auth/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/rawjson.hpp"

namespace tw::auth {
namespace {

const EVP_MD* digestFor(const std::string& alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

std::string hmac(const EVP_MD* md, const std::string& key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::unexpected<Error> invalid(const std::string& why) {
  return Unexpected(Error::WithKind(ErrInvalidToken, why));
}

int64_t unixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

bool Claims::ShouldRenew(Time now) const {
  return ExpiresAt && *ExpiresAt - unixSeconds(now) < 24 * 3600;
}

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
  std::string signingInput =
      Base64Encode(headerJSON, Base64::RawURL) + "." + Base64Encode(claimsJSON, Base64::RawURL);
  const EVP_MD* md = digestFor(header.value("alg", "HS256"));
  if (!md) md = EVP_sha256();
  return signingInput + "." + Base64Encode(hmac(md, secret_, signingInput), Base64::RawURL);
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
  return SignForTesting(R"({"alg":"HS256","typ":"JWT"})", ClaimsJSON(c));
}

Result<Claims> JWTManager::Parse(const std::string& token, Time now) const {
  size_t a = token.find('.');
  size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) {
    return invalid("token is malformed: token contains an invalid number of segments");
  }
  auto headerText = Base64Decode(token.substr(0, a), Base64::RawURL);
  auto claimsText = Base64Decode(token.substr(a + 1, b - a - 1), Base64::RawURL);
  auto signature = Base64Decode(token.substr(b + 1), Base64::RawURL);
  if (!headerText || !claimsText || !signature) return invalid("token is malformed: could not base64 decode");
  auto header = nlohmann::json::parse(*headerText, nullptr, false);
  auto claims = nlohmann::json::parse(*claimsText, nullptr, false);
  if (!header.is_object() || !claims.is_object()) return invalid("token is malformed: could not JSON decode");

  auto alg = header.find("alg");
  const EVP_MD* md = alg != header.end() && alg->is_string() ? digestFor(alg->get<std::string>()) : nullptr;
  if (!md) return invalid("token is unverifiable: unexpected signing method");
  std::string expected = hmac(md, secret_, std::string_view(token).substr(0, b));
  if (expected.size() != signature->size() || CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
    return invalid("token signature is invalid: signature is invalid");
  }

  Claims c;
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
    out = static_cast<int64_t>(it->get<double>());
    return true;
  };
  std::optional<int64_t> notBefore;
  if (!text("uid", c.UserID) || !text("role", c.Role) || !text("knd", c.Kind) || !text("did", c.DeviceID) ||
      !text("pwt", c.PasswordTag) || !seconds("exp", c.ExpiresAt) || !seconds("iat", c.IssuedAt) ||
      !seconds("nbf", notBefore)) {
    return invalid("token is malformed: could not JSON decode claims");
  }
  int64_t nowSec = unixSeconds(now);
  if (c.ExpiresAt && nowSec >= *c.ExpiresAt) return invalid("token has invalid claims: token is expired");
  if (notBefore && nowSec < *notBefore) return invalid("token has invalid claims: token is not valid yet");
  if (c.Kind == "device") return invalid("device token is not a session");
  return c;
}

}  // namespace tw::auth
