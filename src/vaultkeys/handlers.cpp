#include "vaultkeys/handlers.hpp"

#include <limits>

#include "auth/request_values.hpp"
#include "base/log.hpp"
#include "http/response.hpp"

namespace tw::vaultkeys {
namespace {

// One byte past the limit: enough to tell a body that is too large, whatever its length.
constexpr size_t kReadLimit = kMaxBundleBytes + 1;

}  // namespace

void Handlers::Get(http::ResponseWriter& w, http::Request& r) {
  auto bytes = store_.Get(auth::UserID(r));
  if (!bytes) {
    if (Is(bytes.error(), ErrNoBundle)) return http::WriteError(w, 404, "no key bundle");
    log::Printf("vaultkeys: read bundle: %v", bytes.error());
    return http::WriteError(w, 500, "internal error");
  }
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  (void)w.Write(*bytes);
}

void Handlers::Put(http::ResponseWriter& w, http::Request& r) {
  std::string body;
  while (body.size() < kReadLimit) {
    auto piece = r.bodyReader->Read(kReadLimit - body.size());
    if (!piece) return http::WriteError(w, 400, "could not read the body");
    if (piece->empty()) break;
    body += *piece;
  }
  auto stored = store_.Put(auth::UserID(r), body);
  if (!stored) {
    if (Is(stored.error(), ErrBundleTooLarge) || Is(stored.error(), ErrBundleMalformed)) {
      return http::WriteError(w, 400, stored.error().message());
    }
    log::Printf("vaultkeys: write bundle: %v", stored.error());
    return http::WriteError(w, 500, "internal error");
  }
  w.WriteHeader(204);
}

void Handlers::RegisterRoutes(http::Router::Group& in, const http::Middleware& /*admin*/) {
  using http::Mode;
  in.GET("/api/vault-keys", http::Bind(this, &Handlers::Get));
  // The body is streamed and read only up to one byte past the limit, so that a longer one
  // is refused as too large rather than cut off by the server before the handler sees it.
  in.PUT("/api/vault-keys", http::Bind(this, &Handlers::Put),
         {.mode = Mode::Stream, .streamBody = true, .maxBody = std::numeric_limits<size_t>::max()});
}

}  // namespace tw::vaultkeys
