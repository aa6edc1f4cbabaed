// The signed-in identity as the guards put it on a request.
#pragma once

#include <string>

#include "auth/caller.hpp"
#include "http/request.hpp"

namespace tw::auth {

inline constexpr const char* kUserIDKey = "userID";
inline constexpr const char* kRoleKey = "role";

// The "userID" value, or "" when absent or not text.
std::string UserID(const http::Request& r);
// The "role" value, or "" when absent or not text.
std::string Role(const http::Request& r);
// True exactly when the "role" value is "admin".
bool IsAdmin(const http::Request& r);
// The user id and role of the request, for the services.
Caller CallerOf(const http::Request& r);

}  // namespace tw::auth
