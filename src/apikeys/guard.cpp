/*
 * Builds middleware that admits a request only with a usable API key. It takes the token after a
 * case-sensitive "Bearer " prefix and looks it up in the Store. It refuses revoked or expired
 * keys, keys whose owner is gone, and read keys outside what `readOnly` allows. A passing request
 * carries the owner's ID, role and Key for FromContext and Scope.
 */
#include "apikeys/guard.hpp"

#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "http/response.hpp"

namespace tw::apikeys {

http::Middleware Require(Store& store, OwnerLookup owner, ReadOnly readOnly) {
  return [&store, owner = std::move(owner), readOnly](http::ResponseWriter& w, http::Request& r,
                                                      const http::Next& next) {
    constexpr std::string_view kScheme = "Bearer ";
    const std::string header = r.headers.Get("Authorization");
    std::string_view token;
    // The scheme match is case-sensitive, so "bearer x" leaves the token empty. Trimming lets
    // "Bearer  <token>" (two blanks) pass.
    if (std::string_view(header).starts_with(kScheme))
      token = utf8::TrimSpace(std::string_view(header).substr(kScheme.size()));
    // No header, a wrong scheme and blanks alone all end here. Only this refusal sets
    // WWW-Authenticate.
    if (token.empty()) {
      w.Header().Set("WWW-Authenticate", "Bearer realm=\"tarnwick\"");
      return http::WriteError(w, 401, "缺少 API 密钥：请求头里要带 Authorization: Bearer twk_…");
    }
    auto key = store.Lookup(token);
    if (!key) {
      // A wrong prefix and an unknown token both give the same 401. Any other store failure is
      // logged and shown only as 500.
      if (Is(key.error(), ErrNoSuchKey)) return http::WriteError(w, 401, "API 密钥无效");
      log::Printf("apikeys: look up key: %v", key.error());
      return http::WriteError(w, 500, "internal error");
    }
    // Checked before Usable, which is also false for revoked keys, so a revoked key gets its own
    // message rather than the expiry one.
    if (key->RevokedAt) return http::WriteError(w, 401, "这个 API 密钥已被撤销");
    if (!key->Usable(Now())) return http::WriteError(w, 401, "这个 API 密钥已过期");
    auto role = owner(key->UserID);
    if (!role) {
      if (Is(role.error(), ErrNoSuchOwner)) return http::WriteError(w, 401, "API 密钥无效");
      log::Printf("apikeys: look up owner: %v", role.error());
      return http::WriteError(w, 500, "internal error");
    }
    // Write keys always pass. Under AnyMethod a read key passes too, so the route must confine it.
    if (key->Access != kAccessWrite && readOnly == ReadOnly::GetAndHead && r.method != "GET" && r.method != "HEAD") {
      return http::WriteError(w, 403, "这个 API 密钥是只读的");
    }
    // A failed use record is only logged; the request still goes on.
    if (auto touched = store.Touch(key->ID); !touched) log::Printf("apikeys: note use: %v", touched.error());
    r.values[auth::kUserIDKey] = key->UserID;
    r.values[auth::kRoleKey] = *role;
    // Moved last, after UserID has been copied out of it.
    r.values[kKeyValue] = std::move(*key);
    next();
  };
}

const Key* FromContext(const http::Request& r) { return r.Value<Key>(kKeyValue); }

// Example: key modules {docs, ai} with allowed {docs, it} gives {docs}.
std::set<std::string> Scope(const http::Request& r, const std::set<std::string>& allowed) {
  std::set<std::string> out;
  if (const Key* k = FromContext(r)) {
    for (const std::string& m : k->Modules) {
      if (allowed.contains(m)) out.insert(m);
    }
  }
  return out;
}

}  // namespace tw::apikeys
