// The request guards in front of the route groups. Each either passes the request on or
// ends it with a fixed status and message.
#pragma once

#include <functional>

#include "auth/jwt.hpp"
#include "http/router.hpp"
#include "users/service.hpp"

namespace tw::node {

// Loopback mode only: a Host that is not a loopback name gets 421 "unexpected host",
// which keeps other sites from reaching the node through DNS rebinding.
http::Middleware RequireLoopbackHost();

// Writes from another origin get 403 "cross-site request refused". In loopback mode any
// loopback origin counts as this one.
http::Middleware RequireSameOrigin(bool loopbackMode);

// Anything but GET and HEAD needs a non-empty X-Requested-With (403 "missing required
// header"), which a plain cross-site form post cannot add.
http::Middleware RequireMutationHeader();

using SessionLookup = std::function<Result<users::Service::Session>(const std::string& userID)>;

// The session cookie, checked against the account as it is now: sets "userID" and the
// current "role", renews a token with less than a day left.
http::Middleware RequireAuth(const auth::JWTManager& tokens, SessionLookup lookup, bool secureCookies);

// 403 "forbidden" unless the request's role is exactly `role`.
http::Middleware RequireRole(std::string role);

}  // namespace tw::node
