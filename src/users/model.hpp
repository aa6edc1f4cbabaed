// An account of this node.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::users {

inline const Sentinel ErrUserNotFound{"user not found"};
inline const Sentinel ErrInvalidCredentials{"invalid username or password"};
inline const Sentinel ErrUsernameTaken{"username already taken"};
inline const Sentinel ErrInvalidRole{"role must be admin or user"};
inline const Sentinel ErrWrongCurrentPassword{"current password is wrong"};
inline const Sentinel ErrPasswordTooShort{"password must be at least 8 characters"};
inline const Sentinel ErrRegistrationClosed{"registration is closed; ask an admin to create your account"};
inline const Sentinel ErrNoSuchAccount{"no such account"};
inline const Sentinel ErrDemoteSelf{"cannot demote your own account"};
inline const Sentinel ErrDeleteSelf{"cannot delete your own account"};

struct User {
  std::string ID;
  std::string Username;
  std::string PasswordHash;  // never written to JSON
  std::string DisplayName;
  std::string Role;  // "admin" or "user"
  bool MustChangePassword = false;
  std::optional<std::string> UpstreamID;  // never written to JSON
  Time CreatedAt;
  Time UpdatedAt;
};

// The account as every answer shows it: no hash, no upstream id.
// The account as the API shows it (never the password hash).
std::string ToJSON(const User& u);

}  // namespace tw::users
