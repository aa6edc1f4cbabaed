// Password hashing (bcrypt, cost 10) and the password tag that ties sessions to the
// account's current hash. Hashing is slow on purpose: call it from worker threads.
#pragma once

#include <string>

#include "base/error.hpp"

namespace tw::auth {

inline const Sentinel ErrPasswordTooLong{"bcrypt: password length exceeds 72 bytes"};

inline constexpr int kBcryptCost = 10;

// A "$2b$10$..." hash. Passwords over 72 bytes are refused rather than silently cut, and
// so are passwords holding a NUL byte, which the C interface would cut there.
Result<std::string> HashPassword(const std::string& password, int cost = kBcryptCost);

// True when the password matches the hash (compared in constant time).
bool CheckPassword(const std::string& hash, const std::string& password);

// 16 characters identifying the hash: unpadded URL-safe base64 of the first 12 bytes of
// SHA-256 over a fixed purpose prefix and the hash text. Any change of hash changes it.
std::string PasswordTag(const std::string& hash);

}  // namespace tw::auth
