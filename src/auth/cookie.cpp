/*
 * Formats Set-Cookie values so that the cleared session cookie has the same path and flags as the
 * one that was set.
 */
#include "auth/cookie.hpp"

namespace tw::auth {
namespace {
std::string cookie(const std::string& value, int maxAge, bool secure) {
  std::string c = std::string(kCookieName) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) + "; HttpOnly";
  if (secure) c += "; Secure";
  return c + "; SameSite=Lax";
}
}  // namespace

void SetAuthCookie(http::ResponseWriter& w, const std::string& token, bool secure) {
  // 604800 seconds is 7 × 24 × 3600, the same seven days as JWTManager::kLifetime.
  w.Header().Add("Set-Cookie", cookie(token, 604800, secure));
}

void ClearAuthCookie(http::ResponseWriter& w, bool secure) { w.Header().Add("Set-Cookie", cookie("", 0, secure)); }

}  // namespace tw::auth
