// API keys: tokens that let a script or an agent act for one user through the public API,
// limited to chosen modules and to reading or writing. Only a hash of a token is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace tw::apikeys {

inline const Sentinel ErrNoSuchKey{"apikeys: no such key"};
inline const Sentinel ErrInvalidKeyInput{"apikeys: invalid input"};

inline constexpr std::string_view kTokenPrefix = "twk_";
inline constexpr size_t kTokenRandomBytes = 32;
inline constexpr size_t kShownPrefixLength = 12;  // "twk_" and 8 hex characters
inline constexpr size_t kMaxNameLength = 80;
inline constexpr std::string_view kAccessRead = "read";
inline constexpr std::string_view kAccessWrite = "write";

// One row of api_keys. (Members are value-initialised with {} so that designated
// initialisers may leave any of them out.)
struct Key {
  std::string ID{};
  std::string UserID{};  // never sent
  std::string Name{};
  std::string Prefix{};
  std::vector<std::string> Modules{};
  std::string Access{};
  Time CreatedAt{};
  std::optional<Time> LastUsedAt{};
  std::optional<Time> ExpiresAt{};
  std::optional<Time> RevokedAt{};

  // Not revoked, and either without expiry or before it.
  bool Usable(Time now) const;
};

nlohmann::ordered_json ToJSON(const Key& k);

// The lowercase hex SHA-256 of the whole token text: what the table keeps.
std::string HashToken(std::string_view token);

}  // namespace tw::apikeys
