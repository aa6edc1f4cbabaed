// Session tokens: HMAC-signed JWTs carrying the account, its role and its password tag.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::auth {

inline const Sentinel ErrInvalidToken{"invalid token"};

struct Claims {
  std::string UserID;                // "uid"
  std::string Role;                  // "role"
  std::string Kind;                  // "knd", omitted when empty
  std::string DeviceID;              // "did", omitted when empty
  std::string PasswordTag;           // "pwt", omitted when empty
  std::optional<int64_t> ExpiresAt;  // "exp", seconds since the epoch
  std::optional<int64_t> IssuedAt;   // "iat"

  // Less than 24 hours left before expiry.
  bool ShouldRenew(Time now) const;
};

// The claims as the token's payload: members in the order above, then exp and iat.
std::string ClaimsJSON(const Claims& c);

class JWTManager {
 public:
  static constexpr std::chrono::hours kLifetime{24 * 7};

  explicit JWTManager(const std::string& secret);

  // An HS256 token for the account, valid for 7 days from `now`.
  Result<std::string> Issue(const std::string& userID, const std::string& role, const std::string& passwordTag,
                            Time now) const;
  Result<std::string> Issue(const std::string& userID, const std::string& role, const std::string& passwordTag) const {
    return Issue(userID, role, passwordTag, Now());
  }

  // Verifies signature (HS256, HS384 or HS512 with the same secret) and expiry. Every
  // failure is ErrInvalidToken, its text saying why; a device token is refused.
  Result<Claims> Parse(const std::string& token, Time now) const;
  Result<Claims> Parse(const std::string& token) const { return Parse(token, Now()); }

  // Signs header and claims as given (for tests of foreign tokens).
  std::string SignForTesting(const std::string& headerJSON, const std::string& claimsJSON) const;

 private:
  struct VerifiedToken {
    Claims claims;
    std::optional<int64_t> notBefore;  // "nbf"
  };
  class Keys;

  // Decodes the token and checks its signature; times are left to the caller.
  Result<VerifiedToken> verify(const std::string& token) const;

  std::shared_ptr<const Keys> keys_;
};

}  // namespace tw::auth
