/*
 * Builds the middleware that stands in front of the route groups: host and origin checks, the
 * mutation-header check, session authentication and a role check. Each factory returns a lambda
 * that either calls `next` or writes a fixed error and stops the chain. RequireAuth is the only
 * guard that writes request values: the user ID and the role read fresh from the account.
 * RequireRole compares whatever role `auth::Role` reports for the request, so it expects
 * RequireAuth to have run earlier in the chain.
 */
#include "node/guards.hpp"

#include "auth/cookie.hpp"
#include "auth/host.hpp"
#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "http/headers.hpp"
#include "http/response.hpp"

namespace tw::node {
namespace {

// The host (with port) of an Origin such as "http://localhost:5173"; "" when it has none.
std::string originHost(const std::string& origin) {
  size_t scheme = origin.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  std::string rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  return rest;
}

}  // namespace

// Only the name part of Host is tested, so any port on a loopback name passes.
http::Middleware RequireLoopbackHost() {
  return [](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    if (!auth::isLoopbackName(auth::hostOnly(r.Host()))) return http::WriteError(w, 421, "unexpected host");
    next();
  };
}

http::Middleware RequireSameOrigin(bool loopbackMode) {
  return [loopbackMode](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    // Reads never carry an Origin check. An absent Origin passes too, so only a present Origin
    // that does not match is refused.
    if (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS") return next();
    std::string origin = r.headers.Get("Origin");
    if (origin.empty()) return next();
    std::string host = originHost(origin);
    if (!host.empty()) {
      if (http::EqualFold(host, r.Host())) return next();
      if (loopbackMode && auth::isLoopbackName(auth::hostOnly(host))) return next();
    }
    http::WriteError(w, 403, "cross-site request refused");
  };
}

http::Middleware RequireMutationHeader() {
  return [](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    // Only GET and HEAD skip the header. OPTIONS needs it here, unlike in RequireSameOrigin.
    if (r.method == "GET" || r.method == "HEAD" || !r.headers.Get("X-Requested-With").empty()) return next();
    http::WriteError(w, 403, "missing required header");
  };
}

// `tokens` is captured by reference, so the JWTManager must outlive every handler built from this
// middleware.
http::Middleware RequireAuth(const auth::JWTManager& tokens, SessionLookup lookup, bool secureCookies) {
  return [&tokens, lookup = std::move(lookup), secureCookies](http::ResponseWriter& w, http::Request& r,
                                                              const http::Next& next) {
    std::string token = r.Cookie(auth::kCookieName);
    if (token.empty()) return http::WriteError(w, 401, "not authenticated");
    auto claims = tokens.Parse(token);
    if (!claims) return http::WriteError(w, 401, "invalid session");
    // The role and password tag come from this lookup, not from the token. A role change therefore
    // applies at the next request.
    auto session = lookup(claims->UserID);
    if (!session) {
      // Only a missing account clears the cookie. Any other lookup failure is logged and answered
      // with 500, and the cookie is left in place.
      if (Is(session.error(), users::ErrNoSuchAccount)) {
        auth::ClearAuthCookie(w, secureCookies);
        return http::WriteError(w, 401, "invalid session");
      }
      log::Printf("auth: look up session account: %v", session.error());
      return http::WriteError(w, 500, "无法确认账号状态");
    }
    if (session->passwordTag != claims->PasswordTag) {
      auth::ClearAuthCookie(w, secureCookies);
      return http::WriteError(w, 401, "密码已修改，请重新登录");
    }
    // If issuing the fresh token fails, the request still goes on with the old cookie.
    if (claims->ShouldRenew(Now())) {
      if (auto fresh = tokens.Issue(claims->UserID, session->role, session->passwordTag)) {
        auth::SetAuthCookie(w, *fresh, secureCookies);
      }
    }
    r.values[auth::kUserIDKey] = claims->UserID;
    r.values[auth::kRoleKey] = session->role;
    next();
  };
}

http::Middleware RequireRole(std::string role) {
  return [role = std::move(role)](http::ResponseWriter& w, http::Request& r, const http::Next& next) {
    // An exact, case-sensitive match. An empty or absent role also gets 403.
    if (auth::Role(r) != role) return http::WriteError(w, 403, "forbidden");
    next();
  };
}

}  // namespace tw::node
