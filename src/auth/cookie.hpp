// The session cookie "auth_token": path "/", 7 days, HttpOnly, SameSite Lax, Secure when
// the node is configured for it.
#pragma once

#include <string>

#include "http/request.hpp"

namespace tw::auth {

inline constexpr const char* kCookieName = "auth_token";

void SetAuthCookie(http::ResponseWriter& w, const std::string& token, bool secure);
// The same cookie emptied and expired at once.
void ClearAuthCookie(http::ResponseWriter& w, bool secure);

}  // namespace tw::auth
