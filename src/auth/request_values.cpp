/*
 * Reads the signed-in identity that the guards stored on the request, giving "" when a value is
 * absent or is not a string; the admin flag holds only when the role is exactly "admin".
 */
#include "auth/request_values.hpp"

namespace tw::auth {

std::string UserID(const http::Request& r) {
  const std::string* v = r.Value<std::string>(kUserIDKey);
  return v ? *v : "";
}

std::string Role(const http::Request& r) {
  const std::string* v = r.Value<std::string>(kRoleKey);
  return v ? *v : "";
}

bool IsAdmin(const http::Request& r) { return Role(r) == "admin"; }

Caller CallerOf(const http::Request& r) { return Caller{.userID = UserID(r), .admin = IsAdmin(r)}; }

}  // namespace tw::auth
