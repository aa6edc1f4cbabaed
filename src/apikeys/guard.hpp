// The API-key guard in front of /api/v1, and what it leaves on the request.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "apikeys/store.hpp"
#include "http/router.hpp"

namespace tw::apikeys {

// The owner of a key is gone (their account was deleted).
inline const Sentinel ErrNoSuchOwner{"apikeys: no such owner"};

// The key owner's current role; ErrNoSuchOwner when the account no longer exists.
using OwnerLookup = std::function<Result<std::string>(const std::string& userID)>;

inline constexpr const char* kKeyValue = "apikeys.key";

// What a read-only key may send.
enum class ReadOnly {
  GetAndHead,  // only GET and HEAD pass
  AnyMethod,   // the route itself confines the key to reading (a JSON-RPC endpoint)
};

// Requires "Authorization: Bearer <token>" naming a usable key whose owner exists; a
// read-only key passes as `readOnly` says. Sets "userID", "role" and "apikeys.key".
// `store` must outlive the router.
http::Middleware Require(Store& store, OwnerLookup owner, ReadOnly readOnly = ReadOnly::GetAndHead);

// The key the guard accepted for this request, or null.
const Key* FromContext(const http::Request& r);

// The key's modules that are also in `allowed`; empty when the request carries no key.
std::set<std::string> Scope(const http::Request& r, const std::set<std::string>& allowed);

}  // namespace tw::apikeys
